#pragma once

#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "engine/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "engine/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "engine/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "engine/Diarizer/Offline/Extraction/SegmentationChunkChannel.hpp"
#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioSampleSource.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// The offline embedding stage: FBANK features of each window, one embedding
// per accepted local-speaker mask, and PLDA features in batches. Copies share
// the pool of mask buffers; one extraction runs at a time.
class OfflineEmbeddingExtractor {
public:
    static constexpr std::int64_t defaultWeightFrames = 589;

    // Discovers the models' inputs and outputs. A model lacking a required
    // feature is OfflineDiarizationError processingFailed with the step's
    // message, also logged at error level.
    static OfflineEmbeddingExtractor make(std::shared_ptr<const platform::ml::MLModel> fbankModel,
                                          std::shared_ptr<const platform::ml::MLModel> embeddingModel,
                                          PLDATransform pldaTransform, OfflineDiarizerConfig config);

    // The embedding of [startSeconds, endSeconds) of the recording with every
    // frame weighted 1: a short span is repeated to fill a window, a long one
    // cut to one window; an empty span is processingFailed.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    // One embedding per accepted local speaker of every window read from the
    // channel, in window order and then speaker order. The channel's error, a
    // source or model error, or a stop (CancellationError) ends it.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  SegmentationChunkChannel& segmentationStream,
                                                  std::stop_token stop = {}) const;
    // The same over a whole recording and its complete segmentation.
    std::vector<TimedEmbedding> extractEmbeddings(std::vector<float> audio, const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;

    const std::vector<std::int64_t>& fbankInputShape() const { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const { return weightInputShape_; }
    std::int64_t audioSampleCount() const { return audioSampleCount_; }
    std::int64_t weightFrameCount() const { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const { return modelBatchLimit_; }
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const { return memoryOptimizer_; }

    // Re-centres every feature bin of a [1, 1, bins, frames] FBANK output on
    // its mean over the frames of `audio` that carry signal; other element
    // types or ranks, and windows all silent or all voiced, are left alone.
    static void recenterOnSignal(platform::ml::MLMultiArray& fbankFeatures, const platform::ml::MLMultiArray& audio);
    // The samples repeated end to end, the last repetition cut, to `length`.
    static std::vector<float> tiledWindow(std::span<const float> samples, std::int64_t length);

    // Model operations of the extraction.
    std::shared_ptr<platform::ml::MLMultiArray> prepareFbankInput(const float* samples, std::int64_t length) const;
    std::vector<std::shared_ptr<platform::ml::MLMultiArray>> runFbankBatch(
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& audioArrays) const;
    std::shared_ptr<platform::ml::MLMultiArray> runFbankModel(
        const std::shared_ptr<platform::ml::MLMultiArray>& audioArray) const;
    std::shared_ptr<platform::ml::MLMultiArray> prepareWeightsInput(std::span<const float> weights) const;
    std::vector<float> runEmbeddingModel(const std::shared_ptr<platform::ml::MLMultiArray>& fbankFeatures,
                                         const std::shared_ptr<platform::ml::MLMultiArray>& weightsArray) const;
    void performEmbeddingWarmup() const;

    const PLDATransform& pldaTransform() const { return pldaTransform_; }
    const OfflineDiarizerConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }

private:
    OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> fbankModel,
                              std::shared_ptr<const platform::ml::MLModel> embeddingModel, PLDATransform pldaTransform,
                              OfflineDiarizerConfig config);

    std::shared_ptr<const platform::ml::MLModel> fbankModel_;
    std::shared_ptr<const platform::ml::MLModel> embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 1;
    std::int64_t weightFrameCount_ = defaultWeightFrames;
    std::int64_t modelBatchLimit_ = 1;
};

}  // namespace tessaro
