#pragma once

#include "app/BackgroundSounds.hpp"

#include <array>
#include <cstdint>

namespace quenly {

// One channel of live noise: an xorshift64* source shaped white, pink or brown.
// A plain value; next() is cheap, inline and allocation-free for the render thread.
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

inline float NoiseGenerator::next() {
    std::uint64_t x = seed;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    seed = x;
    const auto r = static_cast<std::uint32_t>((x * 0x2545F4914F6CDD1DULL) >> 40);
    const float w = static_cast<float>(r) / 8388608.0f - 1.0f;
    switch (color) {
        case NoiseColor::white:
            softened = softened + (w - softened) * 0.45f;
            return whiteGain * softened;
        case NoiseColor::pink: {
            // Six independent one-pole filters, written as one loop so they vectorise;
            // x - y and x + (-y) round alike, so the last filter's sign moves into c.
            static constexpr float a[6] = {0.99886f, 0.99332f, 0.96900f, 0.86650f, 0.55000f, -0.7616f};
            static constexpr float c[6] = {0.0555179f, 0.0750759f, 0.1538520f, 0.3104856f, 0.5329522f, -0.0168980f};
            auto& b = pink;
            for (int k = 0; k < 6; ++k) b[k] = a[k] * b[k] + c[k] * w;
            const float s = ((((b[0] + b[1]) + b[2]) + b[3]) + b[4]) + b[5];
            const float p = 0.5362f * w + (b[6] + s);
            b[6] = 0.115926f * w;
            return pinkGain * p;
        }
        case NoiseColor::brown:
            brown = (brown + 0.02f * w) / 1.02f;
            return brownGain * brown;
    }
    return 0;
}

}  // namespace quenly
