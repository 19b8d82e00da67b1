/*
 * Checks NumberFormatter's integer, whole-number, percent, compact and one-fraction-digit output
 * in en_US, de_DE and en_US_POSIX, including grouping, separators and half-even rounding.
 */
#include "platform/text/NumberFormatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using platform::text::NumberFormatter;

TEST(NumberFormatterTest, EnglishGroupingAndPercent) {
    const NumberFormatter english("en_US");
    EXPECT_EQ(english.integer(0), "0");
    EXPECT_EQ(english.integer(1234), "1,234");
    EXPECT_EQ(english.integer(-1234567), "-1,234,567");
    EXPECT_EQ(english.wholeNumber(12.5), "12");  // half-even, the locale format's default
    // 13.5 lies between 13 and 14, and half-even picks the even 14, while 12.5 went down to 12.
    EXPECT_EQ(english.wholeNumber(13.5), "14");
    EXPECT_EQ(english.wholeNumber(1234.4), "1,234");
    EXPECT_EQ(english.percent(0.42), "42%");
    EXPECT_EQ(english.percent(1.0), "100%");
    // 0.001 is 0.1%, which rounds to 0% because no fraction digits are shown.
    EXPECT_EQ(english.percent(0.001), "0%");
}

TEST(NumberFormatterTest, OtherLocalesUseTheirOwnSeparators) {
    EXPECT_EQ(NumberFormatter("de_DE").integer(1234), "1.234");
    // German groups with a dot and puts a no-break space before the percent sign, while
    // en_US_POSIX has no grouping.
    EXPECT_EQ(NumberFormatter("de_DE").percent(0.12), "12\u00A0%");
    EXPECT_EQ(NumberFormatter("en_US_POSIX").integer(1234), "1234");
}

TEST(NumberFormatterTest, CompactShortForAxisValues) {
    const NumberFormatter english("en_US");
    // Below 1000 the digits are kept. Above that the value is scaled to K or M and shows a
    // fraction digit only when it is not zero, so 1000 is 1K, 1200 is 1.2K and 15000 is 15K.
    const std::vector<std::pair<double, std::string>> rows{
        {0, "0"}, {5, "5"}, {999, "999"}, {1000, "1K"}, {1200, "1.2K"}, {1500, "1.5K"}, {15000, "15K"},
        {2500000, "2.5M"}};
    for (const auto& [value, text] : rows) EXPECT_EQ(english.compactShort(value), text) << value;
    EXPECT_EQ(NumberFormatter("de_DE").compactShort(1500), "1500");  // German starts at "Tsd." later
}

TEST(NumberFormatterTest, OneFractionDigitKeepsAZero) {
    const NumberFormatter english("en_US");
    EXPECT_EQ(english.oneFractionDigit(12), "12.0");
    EXPECT_EQ(english.oneFractionDigit(3.25), "3.2");  // half-even
    // 1234.56 rounds to 1234.6 and keeps its grouping separator.
    EXPECT_EQ(english.oneFractionDigit(1234.56), "1,234.6");
    EXPECT_EQ(NumberFormatter("de_DE").oneFractionDigit(12), "12,0");
}
