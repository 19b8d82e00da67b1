/*
 * Checks the vectorised natural logarithm three ways: against a double-precision std::log
 * reference on a seeded random sweep of positive floats, against IEEE special values, and for
 * bit-identical output on each available instruction set and when input and output share one
 * buffer. logsAt switches the process-wide instruction set, runs one batch, then switches back to
 * the first available set so later tests start from that set.
 */
#include "platform/dsp/InstructionSet.hpp"
#include "platform/dsp/NaturalLog.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using platform::dsp::InstructionSet;

// Positive floats spread over every exponent, subnormals included.
std::vector<float> positiveSweep() {
    // A fixed seed makes the sweep, and so any failing input, the same on every run.
    std::mt19937 rng(5);
    // Drawing bit patterns rather than values gives each exponent about the same share of samples,
    // so tiny and huge inputs are tested as often as ones near 1.
    std::uniform_int_distribution<std::uint32_t> bits(1, 0x7f7fffffu);
    std::vector<float> values(100003);
    for (float& v : values) v = std::bit_cast<float>(bits(rng));
    // Added by hand so the edges are always covered: exact powers of two, values on both sides of
    // the square root of a half, one just below the square root of two, and the smallest
    // subnormal, smallest normal and largest finite float.
    for (float v : {1.0f, 2.0f, 0.5f, 0.70710677f, 0.7071068f, 1.4142135f, 0x1p-149f, 0x1p-126f, 5.9604645e-8f,
                    std::numeric_limits<float>::max()}) {
        values.push_back(v);
    }
    return values;
}

std::vector<float> logsAt(InstructionSet set, const std::vector<float>& in) {
    platform::dsp::setInstructionSet(set);
    std::vector<float> out(in.size());
    platform::dsp::naturalLog(in.data(), out.data(), in.size());
    platform::dsp::setInstructionSet(platform::dsp::availableInstructionSets().front());
    return out;
}

TEST(NaturalLogTest, WithinTwoUlpOfTheCorrectlyRoundedLogarithm) {
    const auto in = positiveSweep();
    const auto out = logsAt(platform::dsp::availableInstructionSets().front(), in);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double exact = std::log(static_cast<double>(in[i]));
        // One ulp of the float nearest |exact|, so the bound scales with the result: near 1.5 it
        // is 2^-23. For input 1 the exact log is 0, so the bound shrinks to two of the smallest
        // subnormal.
        const double ulp = std::nextafter(static_cast<float>(std::fabs(exact)), INFINITY) - static_cast<float>(std::fabs(exact));
        ASSERT_LE(std::fabs(out[i] - exact), 2 * ulp) << in[i];
    }
}

TEST(NaturalLogTest, SpecialValues) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in{0.0f, -0.0f, inf, -1.0f, -inf, std::numeric_limits<float>::quiet_NaN(), 1.0f};
    std::vector<float> out(in.size());
    platform::dsp::naturalLog(in.data(), out.data(), in.size());
    EXPECT_EQ(out[0], -inf);
    EXPECT_EQ(out[1], -inf);
    EXPECT_EQ(out[2], inf);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_TRUE(std::isnan(out[4]));
    EXPECT_TRUE(std::isnan(out[5]));
    EXPECT_EQ(out[6], 0.0f);
}

TEST(NaturalLogTest, SameBitsOnEveryInstructionSetAndInPlace) {
    const auto in = positiveSweep();
    const auto sets = platform::dsp::availableInstructionSets();
    const auto first = logsAt(sets.front(), in);
    for (InstructionSet set : sets) {
        SCOPED_TRACE(static_cast<int>(set));
        EXPECT_EQ(std::memcmp(logsAt(set, in).data(), first.data(), in.size() * sizeof(float)), 0);
    }
    auto inPlace = in;
    platform::dsp::naturalLog(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(std::memcmp(inPlace.data(), first.data(), in.size() * sizeof(float)), 0);
}

}  // namespace
