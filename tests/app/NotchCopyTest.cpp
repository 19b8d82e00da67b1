/*
 * Checks the elapsed-time text shown in the notch as minutes and seconds. Minutes never roll over
 * into hours, fractions of a second are dropped, and non-finite or out-of-range input is clamped
 * to either zero or one fixed ceiling.
 */
#include "app/NotchCopy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace quenly;

TEST(NotchCopyTest, ElapsedInMinutesAndSeconds) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    };
    // 59.9 shows 0:59 because the fraction is dropped, and 3600 shows 60:00. Negative values, NaN
    // and negative infinity show 0:00. Infinity and 1e300 both hit the same ceiling.
    for (const auto& [seconds, text] : std::vector<Case>{
             {0, "0:00"},
             {5, "0:05"},
             {90, "1:30"},
             {723, "12:03"},
             {59.9, "0:59"},
             {3600, "60:00"},
             {-3, "0:00"},
             {std::numeric_limits<double>::quiet_NaN(), "0:00"},
             {-inf, "0:00"},
             {inf, "525600000:00"},
             {1e300, "525600000:00"},
         }) {
        EXPECT_EQ(NotchCopy::elapsed(seconds), text) << seconds;
    }
}
