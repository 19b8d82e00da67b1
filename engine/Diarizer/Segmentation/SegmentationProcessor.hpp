#pragma once

#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessaro {

// Runs the powerset segmentation model on one chunk and decodes each frame's
// winning class into 0/1 activity of three local speakers.
class SegmentationProcessor {
public:
    static constexpr std::int64_t localSpeakers = 3;

    struct Segments {
        // [batch][frame][local speaker]: 1.0 active, 0.0 not; one batch entry.
        std::vector<std::vector<std::vector<float>>> segments;
        std::shared_ptr<platform::ml::MLFeatureProvider> featureProvider;
    };

    SegmentationProcessor();

    // The chunk's first `chunkSize` samples, zero-padded, go in as "audio".
    // A missing "segments" output, or one of other than rank 3 or with more
    // than 7 classes, is DiarizerError processingFailed.
    Segments getSegments(std::span<const float> audioChunk, const platform::ml::MLModel& segmentationModel,
                         std::int64_t chunkSize);

private:
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace tessaro
