#pragma once

#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <cstdint>

namespace tessaro {

// The seeded Gaussian draws of a LuxTTS pass: SplitMix64 uniforms through
// Box–Muller in double, two draws per value, rounded to float. Seed 0 stands
// for 0xDEADBEEFCAFEBABE.
class LuxTtsGaussianNoise {
public:
    explicit LuxTtsGaussianNoise(std::uint64_t seed);

    float next();

private:
    SplitMix64 generator_;
};

}  // namespace tessaro
