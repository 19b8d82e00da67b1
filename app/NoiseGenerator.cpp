#include "app/NoiseGenerator.hpp"

namespace quenly {

NoiseGenerator::NoiseGenerator(NoiseColor color, std::uint64_t seed)
    : color(color), seed(seed == 0 ? zeroSeedReplacement : seed) {}

float NoiseGenerator::next() {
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
            auto& b = pink;
            b[0] = 0.99886f * b[0] + 0.0555179f * w;
            b[1] = 0.99332f * b[1] + 0.0750759f * w;
            b[2] = 0.96900f * b[2] + 0.1538520f * w;
            b[3] = 0.86650f * b[3] + 0.3104856f * w;
            b[4] = 0.55000f * b[4] + 0.5329522f * w;
            b[5] = -0.7616f * b[5] - 0.0168980f * w;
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
