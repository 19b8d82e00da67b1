/*
 * Checks the two length formatters. minutes gives a rounded minute count of at least one. duration
 * gives m:ss below ten minutes and whole minutes from there on. Both turn negative and the
 * non-finite values tested into their zero-like result and cap huge lengths.
 */
#include "app/SoundFormatting.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quenly {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// minutes rounds to the nearest minute with a floor of one: 89 s is 1.48 min and gives 1, while 90
// s is 1.5 min and gives 2.
TEST(SoundFormatting, MinutesRoundToAtLeastOne) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "1 min"}, {89, "1 min"}, {90, "2 min"}, {150, "3 min"}, {3600, "60 min"},
        {-30, "1 min"}, {nan, "1 min"}, {infinity, "1 min"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(SoundFormatting::minutes(seconds), text) << seconds;
}

// Below ten minutes the seconds are rounded first, so 59.5 becomes 1:00, and 599.5 becomes 600 and
// switches to minutes. From ten minutes on the minutes are truncated, so 659 s is still 10 min.
TEST(SoundFormatting, DurationShowsMinutesAndSecondsBelowTenMinutes) {
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0:00"},      {59.5, "1:00"},    {65, "1:05"},     {599, "9:59"},   {599.5, "10 min"},
        {600, "10 min"},  {659, "10 min"},   {660, "11 min"},  {-5, "0:00"},    {nan, "0:00"},
        {-infinity, "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(SoundFormatting::duration(seconds), text) << seconds;
}

// The two results differ by one because duration truncates and minutes rounds the same capped
// length.
TEST(SoundFormatting, HugeLengthsAreCappedInsteadOfOverflowing) {
    EXPECT_EQ(SoundFormatting::duration(1e300), "16666666666666 min");
    EXPECT_EQ(SoundFormatting::minutes(1e300), "16666666666667 min");
}

}  // namespace
}  // namespace quenly
