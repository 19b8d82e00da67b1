/*
 * Checks the timestamp text: seconds to one decimal place, with negative, NaN and infinite input
 * all shown as 0.0.
 */
#include "app/OverlayTimestamp.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quenly;

TEST(OverlayTimestampTest, OneDecimalAndNeverNegative) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{
             {0, "0.0"}, {-3, "0.0"}, {nan, "0.0"}, {inf, "0.0"}, {59.96, "60.0"}, {1.04, "1.0"}, {12.35, "12.3"}}) {
        EXPECT_EQ(OverlayTimestamp::text(seconds), text) << seconds;
    }
    // The largest double prints in full without an exponent: 309 digits plus ".0", 311 characters
    // in all.
    const auto huge = OverlayTimestamp::text(std::numeric_limits<double>::max());
    EXPECT_EQ(huge.size(), 311u);
    EXPECT_EQ(huge.substr(huge.size() - 2), ".0");
}
