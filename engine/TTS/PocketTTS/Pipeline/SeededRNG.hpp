#pragma once

#include <array>
#include <cstdint>

namespace tessaro {

// xoshiro256** seeded through SplitMix64, so one seed always gives the same noise.
class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed);

    std::uint64_t next();
    // Uniform in [0, bound) from the low 32 bits of `generator.next()`, rejecting
    // the draws that would bias the multiply-shift mapping.
    template <class Generator>
    static std::uint32_t next(Generator& generator, std::uint32_t bound);

    const std::array<std::uint64_t, 4>& state() const { return state_; }

private:
    std::array<std::uint64_t, 4> state_;
};

template <class Generator>
std::uint32_t SeededRNG::next(Generator& generator, std::uint32_t bound) {
    auto draw = [&] { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(generator.next())) * bound; };
    std::uint64_t product = draw();
    if (static_cast<std::uint32_t>(product) < bound) {
        const std::uint32_t threshold = static_cast<std::uint32_t>(0x1'0000'0000ULL - bound) % bound;
        while (static_cast<std::uint32_t>(product) < threshold) product = draw();
    }
    return static_cast<std::uint32_t>(product >> 32);
}

}  // namespace tessaro
