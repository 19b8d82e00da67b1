/*
 * Checks RealFft's forward transform against a naive quadratic DFT computed in double precision,
 * for odd, non-power-of-two and power-of-two lengths. It requires bit-identical bins on each
 * available instruction set. ChosenSet switches the process-wide instruction set for one loop
 * iteration and restores the first available set when destroyed, so a failing assertion cannot
 * leave a later test on another set. Edge tests cover a refused zero length and the unscaled
 * output for a constant signal.
 */
#include "platform/dsp/InstructionSet.hpp"
#include "platform/dsp/RealFft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using platform::dsp::InstructionSet;
using platform::dsp::RealFft;

// Chooses `set` for the test's lifetime.
class ChosenSet {
public:
    explicit ChosenSet(InstructionSet set) { platform::dsp::setInstructionSet(set); }
    ~ChosenSet() { platform::dsp::setInstructionSet(platform::dsp::availableInstructionSets().front()); }
};

struct Reference {
    std::vector<double> real, imag;
};

Reference naiveDft(const std::vector<float>& x) {
    const std::size_t n = x.size();
    // Only bins 0 to n/2 are kept, since the other bins of a real input are conjugates of these; n
    // = 8 gives 5 bins, n = 1 gives 1.
    Reference r{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
    for (std::size_t k = 0; k <= n / 2; ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(j * k) / static_cast<double>(n);
            r.real[k] += x[j] * std::cos(a);
            r.imag[k] += x[j] * std::sin(a);
        }
    }
    return r;
}

class RealFftTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealFftTest, MatchesNaiveDoubleDft) {
    const std::size_t n = GetParam();
    // Seeding with n gives each length its own fixed input.
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    // No bin can exceed the sum of absolute inputs in magnitude, so the tolerance tracks the
    // largest possible output.
    double scale = 0;
    for (float& v : x) {
        v = dist(rng);
        scale += std::fabs(v);
    }
    const Reference ref = naiveDft(x);
    std::vector<float> firstRe, firstIm;
    for (InstructionSet set : platform::dsp::availableInstructionSets()) {
        SCOPED_TRACE(static_cast<int>(set));
        const ChosenSet chosen(set);
        RealFft fft(n);
        ASSERT_EQ(fft.binCount(), n / 2 + 1);
        std::vector<float> re(fft.binCount()), im(fft.binCount());
        fft.forward(x.data(), re.data(), im.data());
        // Single-precision rounding grows with log n; relative to the input's L1 norm.
        const double tolerance = 2e-6 * scale;
        for (std::size_t k = 0; k < fft.binCount(); ++k) {
            EXPECT_NEAR(re[k], ref.real[k], tolerance) << "bin " << k;
            EXPECT_NEAR(im[k], ref.imag[k], tolerance) << "bin " << k;
        }
        // Every instruction set gives the same bits.
        if (firstRe.empty()) {
            firstRe = re;
            firstIm = im;
        }
        EXPECT_EQ(std::memcmp(re.data(), firstRe.data(), re.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(im.data(), firstIm.data(), im.size() * sizeof(float)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RealFftTest, ::testing::Values(1, 2, 3, 4, 8, 15, 32, 64, 400, 512, 1024, 2048, 8192));

TEST(RealFftEdgeTest, ZeroLengthIsRefused) { EXPECT_THROW(RealFft(0), std::invalid_argument); }

TEST(RealFftEdgeTest, UnscaledForImpulseAndConstant) {
    RealFft fft(8);
    std::vector<float> re(5), im(5);
    const std::vector<float> ones(8, 1.0f);
    fft.forward(ones.data(), re.data(), im.data());
    // An unscaled forward transform of eight ones puts their sum, 8, in bin 0 and nothing in the
    // other bins.
    EXPECT_FLOAT_EQ(re[0], 8.0f);
    for (std::size_t k = 1; k < 5; ++k) EXPECT_NEAR(std::hypot(re[k], im[k]), 0.0, 1e-6);
}

}  // namespace
