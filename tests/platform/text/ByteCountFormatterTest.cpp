/*
 * Checks ByteCountFormatter::fileCount on a table of byte counts and on INT64_MAX. Counts below
 * 1000 are expected as whole bytes, with "byte" singular only for 1, and larger counts in decimal
 * units with one fraction digit.
 */
#include "platform/text/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::text {
namespace {

TEST(ByteCountFormatter, UsesDecimalUnitsWithOneFractionDigitFromKilobytes) {
    // 999'960 is 999.96 kB, which at one digit would read 1000.0 kB, so it is expected as 1.0 MB.
    // 999'940 is 999.94 kB and stays 999.9 kB.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "0 bytes"},           {1, "1 byte"},           {999, "999 bytes"},
        {1000, "1.0 kB"},         {1'500'000, "1.5 MB"},   {23'400'000, "23.4 MB"},
        {1'200'000'000, "1.2 GB"}, {999'960, "1.0 MB"},    {999'940, "999.9 kB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountFormatter::fileCount(bytes), text) << bytes;
}

TEST(ByteCountFormatter, TheLargestCountStaysInExabytes) {
    // INT64_MAX is about 9.22 × 10^18 bytes, which in powers of 1000 is 9.2 EB.
    EXPECT_EQ(ByteCountFormatter::fileCount(INT64_MAX), "9.2 EB");
}

}  // namespace
}  // namespace platform::text
