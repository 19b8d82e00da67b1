/*
 * Generates reproducible noise: uniform() advances a 64-bit counter by a fixed step and mixes the
 * result, and gaussian() turns two uniforms into a Box-Muller pair, returning one value now and
 * keeping the other for the next call, so the output depends on both the seed and the order of
 * calls.
 */
#include "engine/TTS/Zudoror/Pipeline/InflectNoise.hpp"

#include <bit>
#include <cmath>

namespace tessaro {
namespace {

constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ULL;
// One unit below the float nearest 2π, as the published models were trained with.
constexpr float twoPi = std::bit_cast<float>(0x40C90FDAu);

}  // namespace

InflectNoise::InflectNoise(std::uint64_t seed) : state_(seed == 0 ? increment : seed) {}

float InflectNoise::uniform() {
    state_ += increment;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 24 mixed bits plus one, times 2^-24, lie in (2^-24, 1], so the logarithm in
    // gaussian() never sees zero and the radius stays finite.
    return static_cast<float>((z >> 40) + 1) * 0x1.0p-24f;
}

float InflectNoise::gaussian() {
    if (spare_) {
        const float kept = *spare_;
        spare_.reset();
        return kept;
    }
    const float u1 = uniform();
    const float u2 = uniform();
    const float radius = std::sqrt(std::log(u1) * -2.0f);
    const float theta = u2 * twoPi;
    spare_ = radius * std::sin(theta);
    return radius * std::cos(theta);
}

}  // namespace tessaro
