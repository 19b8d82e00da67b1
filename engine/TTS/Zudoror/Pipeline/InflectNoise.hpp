#pragma once

#include <cstdint>
#include <optional>

namespace tessaro {

// The latent's Gaussian noise: a SplitMix64-stepped state giving 24-bit
// uniforms in (0, 1] and single-precision Box-Muller pairs, so equal seeds
// give equal bits.
class InflectNoise {
public:
    // Seed 0 starts from the step increment instead.
    explicit InflectNoise(std::uint64_t seed);

    float uniform();
    // The cosine of a fresh pair, or the sine kept from the previous one.
    float gaussian();

private:
    std::uint64_t state_;
    std::optional<float> spare_;
};

}  // namespace tessaro
