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

    // `count` samples of each generator into its output, exactly as `count` calls of next()
    // on each would make them; both have the same colour. The two channels run side by side
    // in the lanes of one vector with the colour chosen once, so no sample waits on a branch.
    static void fillPair(NoiseGenerator& left, float* leftOut, NoiseGenerator& right, float* rightOut,
                         std::uint32_t count);

    NoiseColor color;
    std::uint64_t seed;
    std::array<float, 7> pink{};
    float brown = 0;
    float softened = 0;
    float whiteGain = 0.211f;
    float pinkGain = 0.0525f;
    float brownGain = 1.835f;
};

// The shaping of each colour, written once for a single float and for a vector of lanes
// (the same operations in the same order, so both round alike).
namespace noiseshaping {

// The next uniform draw in -1 ... 1 - 2^-23; advances the seed.
inline float draw(std::uint64_t& seed) {
    std::uint64_t x = seed;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    seed = x;
    const auto r = static_cast<std::uint32_t>((x * 0x2545F4914F6CDD1DULL) >> 40);
    return static_cast<float>(r) / 8388608.0f - 1.0f;
}

template <class T> T white(T& softened, T w, T gain) {
    softened = softened + (w - softened) * 0.45f;
    return gain * softened;
}

// Six independent one-pole filters, then their sum in a fixed order; x - y and x + (-y)
// round alike, so the last filter's sign moves into its coefficients.
template <class T> T pink(std::array<T, 7>& b, T w, T gain) {
    static constexpr float a[6] = {0.99886f, 0.99332f, 0.96900f, 0.86650f, 0.55000f, -0.7616f};
    static constexpr float c[6] = {0.0555179f, 0.0750759f, 0.1538520f, 0.3104856f, 0.5329522f, -0.0168980f};
    for (int k = 0; k < 6; ++k) b[k] = a[k] * b[k] + c[k] * w;
    const T s = ((((b[0] + b[1]) + b[2]) + b[3]) + b[4]) + b[5];
    const T p = 0.5362f * w + (b[6] + s);
    b[6] = 0.115926f * w;
    return gain * p;
}

template <class T> T brown(T& state, T w, T gain) {
    state = (state + 0.02f * w) / 1.02f;
    return gain * state;
}

}  // namespace noiseshaping

inline float NoiseGenerator::next() {
    const float w = noiseshaping::draw(seed);
    switch (color) {
        case NoiseColor::white: return noiseshaping::white(softened, w, whiteGain);
        case NoiseColor::pink: return noiseshaping::pink(pink, w, pinkGain);
        case NoiseColor::brown: return noiseshaping::brown(brown, w, brownGain);
    }
    return 0;
}

}  // namespace quenly
