#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The Gaussian noise the vector estimator starts from, and the masks of latent
// rows of different lengths.
namespace tessaro::Supertonic3LatentSampler {

// Uniform floats in [0, 1).
using RandomSource = std::function<float()>;

// The kernel's generator (platform::foundation::SystemRandom): unseeded.
float systemUniform();

struct Dims {
    std::int64_t bsz = 0;
    std::int64_t channels = 0;
    std::int64_t length = 0;
    bool operator==(const Dims&) const = default;
};

struct NoisyLatent {
    std::vector<float> noisyLatent;  // bsz x channels x length, batch slowest
    std::vector<float> latentMask;   // bsz x length
    Dims dims;
};

// lengths.size() rows of maxLen values: 1 for the first min(length, maxLen), 0 after.
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

// Latent frames for `duration` seconds: the waveform length (duration x
// sampleRate in single precision, truncated) divided by the frame, rounded up.
std::int64_t latentLength(float duration, std::int64_t sampleRate, std::int64_t frameLength);

// Box-Muller noise (cosine branch) for the longest duration, two uniforms per
// value in batch, channel, time order; each item's frames past its own length
// are zero. The durations must be finite and small enough for their waveform
// length to fit 64 bits.
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate,
                              std::int64_t baseChunkSize, std::int64_t chunkCompress, std::int64_t latentDim,
                              const RandomSource& rng = systemUniform);

}  // namespace tessaro::Supertonic3LatentSampler
