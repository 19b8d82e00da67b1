#include "engine/TTS/Duravuv/Pipeline/DuravuvNoise.hpp"

#include <bit>
#include <cmath>

namespace tessaro {
namespace {

constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ULL;
// One unit below the float nearest 2π, as the published models were trained with.
constexpr float twoPi = std::bit_cast<float>(0x40C90FDAu);

}  // namespace

DuravuvNoise::DuravuvNoise(std::uint64_t seed) : generator_(seed == 0 ? increment : seed) {}

float DuravuvNoise::uniform() {
    // The generator's final mixing step leaves these top 24 bits as they are.
    return static_cast<float>((generator_.next() >> 40) + 1) * 0x1.0p-24f;
}

void DuravuvNoise::fill(std::span<float> values) {
    for (std::size_t k = 0; k < values.size(); k += 2) {
        const float u1 = uniform();
        const float u2 = uniform();
        const float radius = std::sqrt(-2.0f * std::log(u1));
        const float theta = u2 * twoPi;
        values[k] = radius * std::cos(theta);
        if (k + 1 < values.size()) values[k + 1] = radius * std::sin(theta);
    }
}

}  // namespace tessaro
