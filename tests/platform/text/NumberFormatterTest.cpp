#include "platform/text/NumberFormatter.hpp"

#include <gtest/gtest.h>

using platform::text::NumberFormatter;

TEST(NumberFormatterTest, EnglishGroupingAndPercent) {
    const NumberFormatter english("en_US");
    EXPECT_EQ(english.integer(0), "0");
    EXPECT_EQ(english.integer(1234), "1,234");
    EXPECT_EQ(english.integer(-1234567), "-1,234,567");
    EXPECT_EQ(english.wholeNumber(12.5), "12");  // half-even, the locale format's default
    EXPECT_EQ(english.wholeNumber(13.5), "14");
    EXPECT_EQ(english.wholeNumber(1234.4), "1,234");
    EXPECT_EQ(english.percent(0.42), "42%");
    EXPECT_EQ(english.percent(1.0), "100%");
    EXPECT_EQ(english.percent(0.001), "0%");
}

TEST(NumberFormatterTest, OtherLocalesUseTheirOwnSeparators) {
    EXPECT_EQ(NumberFormatter("de_DE").integer(1234), "1.234");
    EXPECT_EQ(NumberFormatter("de_DE").percent(0.12), "12\u00A0%");
    EXPECT_EQ(NumberFormatter("en_US_POSIX").integer(1234), "1234");
}
