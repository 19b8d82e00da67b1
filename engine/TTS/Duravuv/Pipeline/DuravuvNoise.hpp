#pragma once

#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <cstdint>
#include <span>

namespace tessaro {

// The acoustic model's Gaussian noise: SplitMix64 uniforms in (0, 1] feeding a
// single-precision Box-Muller transform, so equal seeds give equal bits.
class DuravuvNoise {
public:
    // Seed 0 starts from the generator's increment instead.
    explicit DuravuvNoise(std::uint64_t seed);

    // One draw: the top 24 bits of the next output, plus one, times 2^-24.
    float uniform();
    // Standard normal values, two per pair of uniforms (cosine, then sine).
    void fill(std::span<float> values);

private:
    SplitMix64 generator_;
};

}  // namespace tessaro
