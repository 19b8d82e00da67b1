#pragma once

#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "engine/Diarizer/Offline/Core/SegmentationChunk.hpp"
#include "engine/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioSampleSource.hpp"
#include "platform/ml/MLModel.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace tessaro {

// A chunk handler's answer: stay subscribed, or receive nothing more.
enum class SegmentationChunkContinuation { proceed, stop };

// Slides the configured windows over a recording, runs the powerset
// segmentation model on batches of up to 32 of them and decodes each frame
// into class log-probabilities and 0/1 activity of three local speakers.
// Copies share the pool of model-input buffers.
class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    static constexpr std::int64_t maxBatchWindows = 32;
    static constexpr std::int64_t localSpeakers = 3;

    OfflineSegmentationProcessor();

    // The handler, when given, is called on this thread with every window as
    // soon as it is decoded, until it answers stop; the output still holds
    // every window. No samples is noSpeechDetected; a stop token triggered at
    // a check point is CancellationError.
    SegmentationOutput process(const AudioSampleSource& audioSource, const platform::ml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = nullptr,
                               std::stop_token stop = {}) const;

    // Active local speakers of each powerset class.
    const std::vector<std::vector<std::int64_t>>& powerset() const { return powerset_; }

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::vector<std::int64_t>> powerset_;
};

}  // namespace tessaro
