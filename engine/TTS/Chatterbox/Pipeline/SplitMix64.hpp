#pragma once

#include <cstdint>

namespace tessaro {

// The seeded generator of a synthesis: one stream, drawn in a fixed order, so
// equal seeds and inputs give equal audio.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // In [0, 1); one step.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Box-Muller from two uniforms; the second value of the pair is not kept.
    float gaussian();

    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

}  // namespace tessaro
