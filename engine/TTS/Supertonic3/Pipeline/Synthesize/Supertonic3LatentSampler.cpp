/*
 * Builds the noisy starting latent for a batch of durations. Each duration becomes a latent length
 * in frames of baseChunkSize * chunkCompress samples. The whole batch is filled with Gaussian
 * noise sized to the longest length, and each item's tail beyond its own length is zeroed and
 * masked out. The noise takes two draws from the RandomSource per value, and systemUniform
 * supplies a platform-backed source.
 */
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include "platform/foundation/SystemRandom.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro::Supertonic3LatentSampler {
namespace {

// Floor for the first uniform draw, so log never sees 0; it caps each value's magnitude at sqrt(-2
// ln 0.0001), about 4.29.
constexpr float minimumUniform = 0.0001f;
// The float nearest 6.283185, one unit in the last place below 2π's.
constexpr float angleFactor = 6.283185f;

float gaussian(const RandomSource& rng) {
    const float u1 = rng();
    const float u2 = rng();
    // The cosine half of Box–Muller: each value consumes two draws, and no sine partner is kept.
    return std::sqrt(-2.0f * std::log(std::max(u1, minimumUniform))) * std::cos(u2 * angleFactor);
}

}  // namespace

float systemUniform() { return platform::foundation::SystemRandom::uniformFloat(); }

std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    std::vector<float> values(lengths.size() * width, 0.0f);
    for (std::size_t row = 0; row < lengths.size(); ++row) {
        // Each row's count of ones is clamped to [0, maxLen], and the rows lie end to end in one
        // flat vector of lengths.size() * width values.
        const auto ones = static_cast<std::size_t>(std::clamp<std::int64_t>(lengths[row], 0, maxLen));
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(row * width), ones, 1.0f);
    }
    return values;
}

std::int64_t latentLength(float duration, std::int64_t sampleRate, std::int64_t frameLength) {
    // Samples are truncated, then divided by the frame, rounding up. For example, 0.5 s at 24000
    // Hz is 12000 samples, which with a 3072-sample frame gives ceil(12000 / 3072) = 4 frames. A
    // duration that yields no samples gives 0.
    const auto samples = static_cast<std::int64_t>(duration * static_cast<float>(sampleRate));
    return samples <= 0 ? 0 : (samples + frameLength - 1) / frameLength;
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate,
                              std::int64_t baseChunkSize, std::int64_t chunkCompress, std::int64_t latentDim,
                              const RandomSource& rng) {
    const std::int64_t frame = baseChunkSize * chunkCompress;
    const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    NoisyLatent result;
    result.dims = {static_cast<std::int64_t>(durations.size()), latentDim * chunkCompress,
                   latentLength(longest, sampleRate, frame)};
    const auto [bsz, channels, length] = result.dims;
    std::vector<std::int64_t> lengths;
    lengths.reserve(durations.size());
    for (const float duration : durations) lengths.push_back(latentLength(duration, sampleRate, frame));
    result.noisyLatent.resize(static_cast<std::size_t>(bsz * channels * length));
    // Every position, padding included, is filled in flat order, so how much of the random stream
    // is used depends on the batch's longest length.
    for (float& value : result.noisyLatent) value = gaussian(rng);
    for (std::int64_t item = 0; item < bsz; ++item) {
        const std::int64_t kept = std::min(lengths[static_cast<std::size_t>(item)], length);
        for (std::int64_t channel = 0; channel < channels; ++channel) {
            const auto row = result.noisyLatent.begin() + (item * channels + channel) * length;
            // Zeros each channel row past the item's own length, so shorter items carry no noise
            // in their padding.
            std::fill(row + kept, row + length, 0.0f);
        }
    }
    result.latentMask = mask(lengths, length);
    return result;
}

}  // namespace tessaro::Supertonic3LatentSampler
