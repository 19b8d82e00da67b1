/*
 * Checks audio length and loudness, and embedding magnitude. The RMS level and the embedding norm
 * both come from one sum-of-squares helper.
 */
#include "engine/Diarizer/Segmentation/AudioValidation.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro {

namespace {

constexpr float sampleRate = 16000.0f;

float sumOfSquares(std::span<const float> values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return sum;
}

float rmsEnergy(std::span<const float> samples) {
    // This guards the division. An empty input reads as level 0, so it also gets the quiet issue.
    if (samples.empty()) return 0;
    return std::sqrt(sumOfSquares(samples) / static_cast<float>(samples.size()));
}

}  // namespace

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / sampleRate;
    // Empty input fails this check too, so it collects all three issues.
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    if (rmsEnergy(samples) < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
        return false;
    }
    return std::sqrt(sumOfSquares(embedding)) > 0.1f;
}

}  // namespace tessaro
