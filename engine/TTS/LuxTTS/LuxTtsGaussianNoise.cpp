/*
 * Turns pairs of seeded uniforms into standard normal values by the cosine branch of Box–Muller,
 * discarding the sine partner.
 */
#include "engine/TTS/LuxTTS/LuxTtsGaussianNoise.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tessaro {

LuxTtsGaussianNoise::LuxTtsGaussianNoise(std::uint64_t seed) : generator_(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed) {}

float LuxTtsGaussianNoise::next() {
    constexpr double smallestNormal = std::numeric_limits<double>::min();
    // Clamping to the smallest normal double keeps log(u1) finite when a uniform comes out as 0.
    const double u1 = std::max(generator_.uniform(), smallestNormal);
    const double u2 = std::max(generator_.uniform(), smallestNormal);
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

}  // namespace tessaro
