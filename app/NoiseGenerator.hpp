#pragma once

#include "app/BackgroundSounds.hpp"

#include <array>
#include <cstdint>

namespace quenly {

// One channel of live noise: an xorshift64* source shaped white, pink or brown.
// A plain value; next() is cheap and allocation-free for the render thread.
struct NoiseGenerator {
    static constexpr std::uint64_t zeroSeedReplacement = 0x9E3779B97F4A7C15ULL;

    // A seed of 0 would stick at 0, so it is replaced.
    NoiseGenerator(NoiseColor color, std::uint64_t seed);

    float next();

    NoiseColor color;
    std::uint64_t seed;
    std::array<float, 7> pink{};
    float brown = 0;
    float softened = 0;
    float whiteGain = 0.211f;
    float pinkGain = 0.0525f;
    float brownGain = 1.835f;
};

}  // namespace quenly
