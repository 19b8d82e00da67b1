/*
 * Seeds the xoshiro256** state by running SplitMix64 from the seed. Each next() call returns a
 * scrambled copy of s1, taken before the state advances one step.
 */
#include "engine/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include <bit>

namespace tessaro {
namespace {

constexpr std::uint64_t splitMixIncrement = 0x9E3779B97F4A7C15ULL;

std::uint64_t splitMixMix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) {
    // Word k gets the mix of seed + (k+1) × increment, which is the k-th SplitMix64 output for
    // that seed.
    for (std::uint64_t word = 0; word < 4; ++word) state_[word] = splitMixMix(seed + (word + 1) * splitMixIncrement);
}

std::uint64_t SeededRNG::next() {
    auto& [s0, s1, s2, s3] = state_;
    const std::uint64_t result = std::rotl(s1 * 5, 7) * 9;
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = std::rotl(s3, 45);
    return result;
}

}  // namespace tessaro
