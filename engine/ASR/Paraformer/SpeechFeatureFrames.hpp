#pragma once

#include "engine/ASR/Paraformer/ParaformerConfig.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tessaro {

// The preprocessor's 560-wide feature frames of a recording, as the Paraformer
// and SenseVoice encoders take them.
class SpeechFeatureFrames {
public:
    static constexpr std::int64_t width = ParaformerConfig::featureDim;

    // Runs the preprocessor on the samples times 32768. `family` names the
    // recogniser in ASRError processingFailed for a missing `features` output
    // or one not shaped [1, T, 560].
    static SpeechFeatureFrames extract(const platform::ml::MLModel& preprocessor, std::span<const float> audio,
                                       const std::string& family);

    std::int64_t count() const { return features_->shape()[1]; }
    // "speech" [1, bucket, 560]: the first `frames` frames, the rest zero.
    std::shared_ptr<platform::ml::MLMultiArray> speechInput(std::int64_t frames, std::int64_t bucket) const;

private:
    explicit SpeechFeatureFrames(std::shared_ptr<platform::ml::MLMultiArray> features) : features_(std::move(features)) {}

    std::shared_ptr<platform::ml::MLMultiArray> features_;
};

}  // namespace tessaro
