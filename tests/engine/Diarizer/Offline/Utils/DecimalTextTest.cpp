/*
 * Checks that decimalText prints the shortest text that reads back to the same value. Whole values
 * keep a trailing ".0", values of 1e16 and up or below 0.0001 switch to exponent form, and NaN and
 * infinity print as "nan" and "inf".
 */
#include "engine/Diarizer/Offline/Utils/DecimalText.hpp"

#include <gtest/gtest.h>

#include <limits>

using tessaro::decimalText;

TEST(DecimalText, ShortestRoundTripWithFractionMark) {
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "0.0"}, {2.5, "2.5"}, {-1.0, "-1.0"}, {0.07, "0.07"}, {3200000000.0, "3200000000.0"},
        {1e16, "1e+16"}, {0.00001, "1e-05"}, {0.0001, "0.0001"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"}, {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(decimalText(value), text);
    // Float arguments are printed at float precision: 0.6f gives "0.6", and 16777216.0f, one past
    // 16777215.0f, already needs exponent form.
    EXPECT_EQ(decimalText(0.6f), "0.6");
    EXPECT_EQ(decimalText(1.0f), "1.0");
    EXPECT_EQ(decimalText(16777215.0f), "16777215.0");
    EXPECT_EQ(decimalText(16777216.0f), "1.6777216e+07");
    EXPECT_EQ(decimalText(-0.0f), "-0.0");
    EXPECT_EQ(decimalText(-1e-5f), "-1e-05");
}
