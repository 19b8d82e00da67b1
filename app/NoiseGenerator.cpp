#include "app/NoiseGenerator.hpp"

namespace quenly {

NoiseGenerator::NoiseGenerator(NoiseColor color, std::uint64_t seed)
    : color(color), seed(seed == 0 ? zeroSeedReplacement : seed) {}

}  // namespace quenly
