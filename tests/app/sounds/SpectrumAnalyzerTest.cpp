/*
 * Tests SpectrumAnalyzer, which turns a sample buffer into per-band levels between 0 and 1. The
 * tests cover each band's bin range at common rates, silence and a zero band count, a full-scale
 * tone, how short and long buffers are handled, and agreement with a slow reference. The reference
 * applies a Hann window, a power spectrum, mean power per band and a decibel scale clamped to
 * 0..1, and the analyzer must match it within 1e-4 on noise and on tones at 44100 and 48000 Hz.
 */
#include "app/SpectrumAnalyzer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace quenly {
namespace {

// Sample n is amplitude × sin(2π · frequency · n / rate), so rate is in samples per second.
std::vector<float> sine(double frequency, double amplitude, double rate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        samples[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / rate));
    }
    return samples;
}

// The levels worked out in double precision with a plain DFT.
std::vector<float> referenceLevels(const std::vector<float>& samples, int bandCount, double rate) {
    constexpr std::size_t size = 1024;
    std::vector<double> windowed(size, 0.0);
    for (std::size_t n = 0; n < std::min(samples.size(), size); ++n) {
        // The window is rounded to float and applied in float, which matches float input precision
        // before the sums switch to double.
        const double window = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * n / size)));
        windowed[n] = static_cast<double>(samples[n] * static_cast<float>(window));
    }
    std::vector<double> power(size / 2);
    for (std::size_t k = 0; k < size / 2; ++k) {
        std::complex<double> sum;
        for (std::size_t n = 0; n < size; ++n) {
            // Reducing k·n modulo size keeps the angle small, which keeps the double-precision
            // phase accurate for high bins.
            sum += windowed[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n % size) / size);
        }
        power[k] = 4.0 * std::norm(sum);
    }
    std::vector<float> levels;
    for (int i = 0; i < bandCount; ++i) {
        const auto [lo, hi] = SpectrumAnalyzer::bandBins(i, bandCount, rate);
        double sum = 0;
        for (long k = lo; k <= hi; ++k) sum += power[static_cast<std::size_t>(k)];
        // Mean power goes to decibels, is offset by 15 and divided by 60, so −15 dB maps to 0 and
        // 45 dB to 1. The 1e-12 floor keeps log10 finite in silent bands.
        const double level = (10.0 * std::log10(sum / double(hi - lo + 1) + 1e-12) + 15.0) / 60.0;
        levels.push_back(static_cast<float>(std::clamp(level, 0.0, 1.0)));
    }
    return levels;
}

TEST(SpectrumAnalyzerTest, BandTableAtCommonRates) {
    const struct {
        double rate;
        int band;
        long lo, hi;
    } cases[] = {{48000, 0, 1, 1},     {48000, 3, 1, 2},     {48000, 10, 7, 9}, {48000, 15, 20, 24},
                 {48000, 20, 53, 65}, {48000, 27, 210, 256}, {44100, 27, 229, 278}};
    for (const auto& c : cases) {
        EXPECT_EQ(SpectrumAnalyzer::bandBins(c.band, 28, c.rate), std::make_pair(c.lo, c.hi)) << c.rate << " " << c.band;
    }
}

TEST(SpectrumAnalyzerTest, SilenceGivesZeroEverywhere) {
    SpectrumAnalyzer analyzer(28);
    const std::vector<float> silence(1024, 0.0f);
    EXPECT_EQ(analyzer.bands(silence.data(), 1024, 48000), std::vector<float>(28, 0.0f));
    // A zero band count yields an empty list rather than failing.
    EXPECT_TRUE(SpectrumAnalyzer(0).bands(silence.data(), 1024, 48000).empty());
}

TEST(SpectrumAnalyzerTest, FullScaleOneKilohertzDrivesBandFifteenToOne) {
    SpectrumAnalyzer analyzer(28);
    const auto samples = sine(1000, 1.0, 48000, 1024);
    const auto levels = analyzer.bands(samples.data(), 1024, 48000);
    // At 48000 Hz a bin is 46.875 Hz wide, so 1000 Hz lands near bin 21. That lies inside band
    // 15's bins 20 to 24, and a full-scale tone saturates it to 1.
    EXPECT_EQ(levels[15], 1.0f);
    EXPECT_LT(levels[5], 0.5f);
}

TEST(SpectrumAnalyzerTest, ShortBuffersArePaddedAndLongOnesCut) {
    SpectrumAnalyzer analyzer(28);
    const auto long4096 = sine(3000, 0.3, 48000, 4096);
    const std::vector<float> first1024(long4096.begin(), long4096.begin() + 1024);
    // Only the first 1024 samples are analysed; the rest of a longer buffer changes nothing.
    EXPECT_EQ(analyzer.bands(long4096.data(), 4096, 48000), analyzer.bands(first1024.data(), 1024, 48000));

    const auto short512 = sine(3000, 0.3, 48000, 512);
    std::vector<float> padded = short512;
    padded.resize(1024, 0.0f);
    // A dirty work area from the previous call must not leak into the padding.
    EXPECT_EQ(analyzer.bands(short512.data(), 512, 48000), SpectrumAnalyzer(28).bands(padded.data(), 1024, 48000));
}

TEST(SpectrumAnalyzerTest, LevelsMatchADoublePrecisionReference) {
    // A fixed seed makes the noise input the same on every run.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> noise(1024);
    for (auto& sample : noise) sample = uniform(random) * 0.2f;
    const std::vector<std::pair<std::vector<float>, double>> signals = {
        {noise, 48000}, {sine(440, 0.5, 48000, 1024), 48000}, {sine(5000, 0.05, 44100, 1024), 44100},
        {sine(120, 0.8, 44100, 1024), 44100}};
    SpectrumAnalyzer analyzer(28);
    for (const auto& [samples, rate] : signals) {
        const auto levels = analyzer.bands(samples.data(), 1024, rate);
        const auto expected = referenceLevels(samples, 28, rate);
        for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], expected[i], 1e-4) << rate << " band " << i;
    }
}

}  // namespace
}  // namespace quenly
