/*
 * Tests the float-to-half and half-to-float converters in platform::dsp::HalfPrecision, which take
 * a source pointer, a destination pointer and a count. The portable path is checked against
 * hand-picked IEEE binary16 patterns, including ties, overflow to infinity, subnormals and NaN.
 * All 65536 half patterns must survive a round trip. The run-time chosen path must give exactly
 * the portable path's bits for every half and for a wide sweep of float patterns.
 */
#include "platform/dsp/HalfPrecision.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace half = platform::dsp::HalfPrecision;

namespace {

// Converts one float with the portable path, for the table of expected bit patterns.
std::uint16_t toHalf(float value) {
    std::uint16_t out = 0;
    half::floatToHalfPortable(&value, &out, 1);
    return out;
}

TEST(HalfPrecisionTest, RoundsToNearestEvenAndKeepsSpecialValues) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 65504 is the largest finite half (0x7BFF). 65520 lies halfway to the next step and ties to
    // even, which overflows to infinity (0x7C00), while 65519 rounds down to 0x7BFF. Near 1.0 one
    // half step is 2^-10, so 1.00048828125 is exactly halfway between 0x3C00 and 0x3C01, and
    // 1.00146484375 is halfway between 0x3C01 and 0x3C02. Each tie goes to the even pattern.
    for (const Case& c : {Case{1.0f, 0x3C00}, Case{0.1f, 0x2E66}, Case{-2.0f, 0xC000}, Case{0.0f, 0x0000},
                          Case{-0.0f, 0x8000}, Case{inf, 0x7C00}, Case{-inf, 0xFC00}, Case{65504.0f, 0x7BFF},
                          Case{65520.0f, 0x7C00}, Case{65519.0f, 0x7BFF}, Case{1e10f, 0x7C00},
                          Case{5.9604645e-8f, 0x0001},    // smallest subnormal
                          Case{2.9802322e-8f, 0x0000},    // half of it: ties to even zero
                          Case{2.9802326e-8f, 0x0001},    // just above the tie
                          Case{1.0009765625f, 0x3C01},    // exact
                          Case{1.00048828125f, 0x3C00},   // tie between 0x3C00 and 0x3C01: even
                          Case{1.00146484375f, 0x3C02}}) { // tie between 0x3C01 and 0x3C02: even
        EXPECT_EQ(toHalf(c.value), c.bits) << c.value;
    }
    const std::uint16_t nan = toHalf(std::numeric_limits<float>::quiet_NaN());
    // A NaN keeps all exponent bits (0x7C00) set and a non-zero mantissa (0x03FF), which tells it
    // apart from infinity.
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x03FF, 0);
    float back = 0;
    half::halfToFloatPortable(&nan, &back, 1);
    EXPECT_TRUE(std::isnan(back));
}

TEST(HalfPrecisionTest, ConvertsPointOneAsExpected) {
    const float value = 0.1f;
    std::uint16_t bits = 0;
    float back = 0;
    half::floatToHalf(&value, &bits, 1);
    half::halfToFloat(&bits, &back, 1);
    // 0.1f becomes 0x2E66, whose exact value back in float is 0.099975586f. This uses the chosen
    // path, not the portable one.
    EXPECT_EQ(back, 0.099975586f);
}

TEST(HalfPrecisionTest, EveryHalfSurvivesTheRoundTrip) {
    std::vector<std::uint16_t> halves(65536);
    for (std::size_t index = 0; index < halves.size(); ++index) halves[index] = static_cast<std::uint16_t>(index);
    std::vector<float> floats(halves.size());
    half::halfToFloatPortable(halves.data(), floats.data(), halves.size());
    std::vector<std::uint16_t> back(halves.size());
    half::floatToHalfPortable(floats.data(), back.data(), floats.size());
    for (std::size_t index = 0; index < halves.size(); ++index) {
        // Exponent bits all set with a non-zero mantissa marks a NaN. It must come back with its
        // top mantissa bit (0x200) set, so 0x7C01 returns as 0x7E01.
        const bool isNan = (index & 0x7C00) == 0x7C00 && (index & 0x3FF) != 0;
        // NaNs come back quieted.
        EXPECT_EQ(back[index], isNan ? (halves[index] | 0x200) : halves[index]) << index;
    }
}

// The run-time choice (F16C where present) gives the portable path's bits for
// every half and for a sweep of floats around every rounding boundary.
TEST(HalfPrecisionTest, ChosenPathMatchesThePortableOne) {
    std::vector<std::uint16_t> halves(65536);
    for (std::size_t index = 0; index < halves.size(); ++index) halves[index] = static_cast<std::uint16_t>(index);
    std::vector<float> chosen(halves.size()), portable(halves.size());
    half::halfToFloat(halves.data(), chosen.data(), halves.size());
    half::halfToFloatPortable(halves.data(), portable.data(), halves.size());
    for (std::size_t index = 0; index < halves.size(); ++index) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(chosen[index]), std::bit_cast<std::uint32_t>(portable[index])) << index;
    }

    std::vector<float> floats;
    // Steps through float bit patterns 4093 apart. The bound stops at least 4093 short of 2^32, so
    // `bits += 4093` never wraps the 32-bit counter.
    for (std::uint32_t bits = 0; bits < 0x100000000ull - 4093; bits += 4093) {
        floats.push_back(std::bit_cast<float>(bits));
    }
    for (std::uint32_t high = 0; high < 0x10000; ++high) {
        // For a normal half, float-to-half drops the low 13 mantissa bits. 0x1000 is exactly half
        // a step, 0x0FFF and 0x1001 lie just below and above it, 0x2000 is one whole step, and
        // 0x3000 is a tie from an odd step. All are tried under every possible high 16 bits.
        for (std::uint32_t low : {0x0FFFu, 0x1000u, 0x1001u, 0x2000u, 0x3000u}) {
            floats.push_back(std::bit_cast<float>((high << 16) | low));
        }
    }
    std::vector<std::uint16_t> fromChosen(floats.size()), fromPortable(floats.size());
    half::floatToHalf(floats.data(), fromChosen.data(), floats.size());
    half::floatToHalfPortable(floats.data(), fromPortable.data(), floats.size());
    for (std::size_t index = 0; index < floats.size(); ++index) {
        ASSERT_EQ(fromChosen[index], fromPortable[index]) << std::bit_cast<std::uint32_t>(floats[index]);
    }
}

}  // namespace
