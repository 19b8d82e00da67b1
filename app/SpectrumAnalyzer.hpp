#pragma once

#include "platform/dsp/RealFft.hpp"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace quenly {

// Levels of logarithmically spaced bands between 50 Hz and 12 kHz of one
// 1024-sample Hann-windowed transform. The work areas are allocated once;
// calls must not overlap.
class SpectrumAnalyzer {
public:
    static constexpr std::size_t size = 1024;

    explicit SpectrumAnalyzer(int bandCount);

    // `bandCount` levels in 0 ... 1, lowest band first. Only the first 1024 of
    // `count` samples are used; fewer are padded with zeros.
    std::vector<float> bands(const float* samples, std::ptrdiff_t count, double sampleRate);

    int bandCount() const { return bandCount_; }

    // The first and last frequency bin (of width sampleRate / 1024) of a band;
    // the lowest bands share bins and bin 0 is never used.
    static std::pair<long, long> bandBins(int band, int bandCount, double sampleRate);

private:
    void transform();

    platform::dsp::RealFft fft_{size};
    std::array<float, size> window_{};
    std::array<float, size> windowed_{};
    std::array<float, size / 2 + 1> real_{};
    std::array<float, size / 2 + 1> imaginary_{};
    std::array<float, size / 2> magnitudes_{};
    int bandCount_;
};

}  // namespace quenly
