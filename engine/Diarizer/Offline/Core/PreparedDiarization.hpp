/*
 * Holds what the prepare stage produced: the audio source, the window-by-window segmentation, one
 * embedding per local speaker and window, and per-stage timings. Clustering reads it through a
 * const reference, so the same value can be clustered again without re-running segmentation or
 * embedding.
 */
#pragma once

#include "engine/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "engine/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "engine/Shared/AudioSampleSource.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaro {

// What segmentation and embedding hand to clustering and reconstruction.
struct PreparedDiarization {
    // A shared pointer, so the audio outlives the prepare call for as long as this value exists.
    std::shared_ptr<const AudioSampleSource> audioSource;  // kept for re-embedding spans
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    // Wall time of the whole prepare call; makeTimings compares it with the stage sums.
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace tessaro
