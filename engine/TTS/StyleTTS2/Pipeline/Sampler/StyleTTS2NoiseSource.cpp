/*
 * Draws reproducible standard-normal floats from a SplitMix64 stream, consuming two uniforms per
 * value.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace tessaro {

// A zero seed is replaced by a fixed non-zero constant; any other seed is used unchanged.
StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed) : generator_(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed) {}

// A zero draw becomes the smallest normal double, which keeps the logarithm finite.
double StyleTTS2NoiseSource::nextUniform() {
    const double uniform = generator_.uniform();
    return uniform == 0.0 ? std::numeric_limits<double>::min() : uniform;
}

float StyleTTS2NoiseSource::nextGaussian() {
    const double u1 = nextUniform();
    const double u2 = nextUniform();
    // u1 is never 0 after nextUniform, so the logarithm is finite and the radius is at most about
    // 37.6.
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double theta = 2.0 * std::numbers::pi * u2;
    // The sine partner is discarded, so consecutive calls never share a uniform pair.
    return static_cast<float>(radius * std::cos(theta));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int count) {
    // A count of 0 returns an empty vector without advancing the generator.
    if (count < 0) throw std::invalid_argument("nextGaussianArray needs a count of 0 or more, got " + std::to_string(count));
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) values.push_back(nextGaussian());
    return values;
}

}  // namespace tessaro
