/*
 * Turns one block of samples into band levels. The samples are copied into a 1024-slot buffer,
 * zero-padded, Hann-windowed and transformed. Squared magnitudes are then averaged over each
 * band's bin range from bandBins, and the mean power is mapped from decibels into 0 to 1. The
 * window is computed once in the constructor, and the buffers are reused on every call.
 */
#include "app/SpectrumAnalyzer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quenly {

SpectrumAnalyzer::SpectrumAnalyzer(int bandCount) : bandCount_(bandCount) {
    for (std::size_t n = 0; n < size; ++n) {
        // The window is 0 at n = 0 and reaches 1 at n = 512.
        window_[n] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / size)));
    }
}

// Squared magnitudes in the packed convention of a transform that returns
// twice the DFT, with the Nyquist term folded into bin 0.
void SpectrumAnalyzer::transform() {
    for (std::size_t n = 0; n < size; ++n) windowed_[n] *= window_[n];
    fft_.forward(windowed_.data(), real_.data(), imaginary_.data());
    const float dc = 2.0f * real_[0];
    const float nyquist = 2.0f * real_[size / 2];
    // DC and Nyquist share bin 0, which bandBins never selects.
    magnitudes_[0] = dc * dc + nyquist * nyquist;
    for (std::size_t k = 1; k < size / 2; ++k) {
        const float re = 2.0f * real_[k];
        const float im = 2.0f * imaginary_[k];
        magnitudes_[k] = re * re + im * im;
    }
}

std::pair<long, long> SpectrumAnalyzer::bandBins(int band, int bandCount, double sampleRate) {
    // The top edge is half the sample rate, capped at 12 kHz; at 48000 Hz the ratio is 240 and a
    // bin is 46.875 Hz wide.
    const double ratio = std::min(sampleRate * 0.5, 12000.0) / 50.0;
    const double binWidth = sampleRate / size;
    const double bands = bandCount;
    // Band edges grow geometrically from 50 Hz; band 0 starts at 50 / 46.875, which truncates to
    // bin 1.
    const auto low = static_cast<long>(50.0 * std::pow(ratio, band / bands) / binWidth);
    const auto high = static_cast<long>(50.0 * std::pow(ratio, (band + 1) / bands) / binWidth);
    // The low bin is at least 1, so bin 0 is skipped; the high bin is clamped to lo ... 511, so
    // every band has one or more bins and the mean's divisor is positive.
    const long lo = std::max(low, 1L);
    return {lo, std::clamp(high, lo, static_cast<long>(size / 2 - 1))};
}

std::vector<float> SpectrumAnalyzer::bands(const float* samples, std::ptrdiff_t count, double sampleRate) {
    // A negative count uses no samples.
    const auto used = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(count, 0, size));
    std::copy_n(samples, used, windowed_.begin());
    std::fill(windowed_.begin() + static_cast<std::ptrdiff_t>(used), windowed_.end(), 0.0f);
    transform();
    std::vector<float> levels(static_cast<std::size_t>(std::max(bandCount_, 0)));
    // A band count of zero or less returns an empty list.
    if (levels.empty()) return levels;
    for (int i = 0; i < bandCount_; ++i) {
        const auto [lo, hi] = bandBins(i, bandCount_, sampleRate);
        float sum = 0;
        for (long k = lo; k <= hi; ++k) sum += magnitudes_[static_cast<std::size_t>(k)];
        const float mean = sum / static_cast<float>(hi - lo + 1);
        // The 1e-12 keeps the logarithm finite on silence; −15 dB maps to 0 and +45 dB to 1, so a
        // mean of 1 (0 dB) gives 0.25.
        const float level = (10.0f * std::log10(mean + 1e-12f) + 15.0f) / 60.0f;
        levels[static_cast<std::size_t>(i)] = level <= 0.0f ? 0.0f : std::min(level, 1.0f);
    }
    return levels;
}

}  // namespace quenly
