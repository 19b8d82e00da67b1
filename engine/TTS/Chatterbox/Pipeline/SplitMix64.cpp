/*
 * Draws Gaussian samples from the seeded SplitMix64 stream by the Box-Muller transform of two
 * uniforms.
 */
#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro {

float SplitMix64::gaussian() {
    const double u1 = uniform();
    const double u2 = uniform();
    return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) *
                              std::cos(2.0 * std::numbers::pi * u2));
}

}  // namespace tessaro
