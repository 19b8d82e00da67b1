#pragma once

#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessaro {

// One 256-value speaker embedding per local speaker of a chunk of at most
// 10 s, from the WeSpeaker model.
class EmbeddingExtractor {
public:
    static constexpr std::int64_t embeddingSize = 256;
    static constexpr std::int64_t waveformSamples = 160000;

    explicit EmbeddingExtractor(std::shared_ptr<const platform::ml::MLModel> embeddingModel);

    // One embedding per mask, in mask order: 256 zeros for a mask whose sum is
    // below the threshold or a prediction without "embedding". Audio above
    // 160000 samples, masks of unequal length and an "embedding" output whose
    // rows hold fewer than 256 values are DiarizerError processingFailed.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

private:
    std::vector<float> embed(const std::shared_ptr<platform::ml::MLMultiArray>& waveform,
                             const std::shared_ptr<platform::ml::MLMultiArray>& maskArray) const;

    std::shared_ptr<const platform::ml::MLModel> wespeakerModel_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace tessaro
