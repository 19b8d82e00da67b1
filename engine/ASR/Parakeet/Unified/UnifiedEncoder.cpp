/*
 * Runs the unified encoder on one window. The mel extractor turns the samples into features and a
 * length, the model predicts, and the "encoder" and "encoder_length" outputs are checked before
 * being returned together.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedEncoder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"

#include <algorithm>

namespace tessaro::UnifiedEncoder {

Encoding encodeWindow(const platform::ml::MLModel& encoder, const UnifiedMelExtractor& mel,
                      std::span<const float> window, std::int64_t validCount) {
    auto [features, length] = mel.features(window, validCount);
    const auto output = encoder.prediction(UnifiedFeatureProviders::encoder(std::move(features), std::move(length)));
    const auto encodedValue = output->featureValue("encoder");
    const auto lengthValue = output->featureValue("encoder_length");
    auto encoded = encodedValue ? encodedValue->multiArrayValue() : nullptr;
    const auto encodedLength = lengthValue ? lengthValue->multiArrayValue() : nullptr;
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    if (encoded->shape().size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " + platform::ml::shapeText(encoded->shape()));
    }
    if (encodedLength->count() < 1) throw ASRError::processingFailed("Encoder output has no frames");
    // The reported length is clamped to the tensor's time axis, so a length larger than T cannot
    // send callers past the frames present. Only the first element of the length output is read.
    const auto valid = std::min(encoded->shape()[2], static_cast<std::int64_t>(encodedLength->value(0)));
    return {std::move(encoded), valid};
}

}  // namespace tessaro::UnifiedEncoder
