/*
 * Tests MandarinNumberNormalizer, which rewrites digits in text as Chinese numerals. normalize
 * applies rules for dates, clock times, money, percentages, fractions, decimals and plain
 * integers, and copies any other text unchanged. The helpers cardinal, digitString, decimal,
 * intToHanzi, fourDigitChunk and apply are also called directly. expectEach runs normalize over
 * each input/expected pair and tags a failure with its input.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace Numbers = tessaro::MandarinNumberNormalizer;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

void expectEach(std::initializer_list<Case> cases) {
    for (const auto& [input, expected] : cases) EXPECT_EQ(Numbers::normalize(input), expected) << input;
}

}  // namespace

// Years are read digit by digit, while months and days are read as cardinals. 号 becomes 日, - and /
// separate a date's parts, and 2024 standing alone is read as a cardinal.
TEST(MandarinNumberNormalizerTest, DatesWithDayMarksSeparatorsAndYearsAlone) {
    expectEach({
        {"2024年5月6日", "二零二四年五月六日"},
        {"2024年5月6号", "二零二四年五月六日"},
        {"2024年12月31日出发", "二零二四年十二月三十一日出发"},
        {"2024年5月", "二零二四年五月"},
        {"2024-05-06", "二零二四年五月六日"},
        {"2024/5/6", "二零二四年五月六日"},
        {"2024-5/6", "二零二四年五月六日"},
        {"2024年", "二零二四年"},
        {"5月", "五月"},
        {"2024", "二千零二十四"},
    });
}

TEST(MandarinNumberNormalizerTest, ClockTimes) {
    expectEach({
        {"12:30", "十二点三十分"},
        {"08:05", "八点五分"},
        {"12:30:45", "十二点三十分四十五秒"},
        {"9:00", "九点零分"},
    });
}

TEST(MandarinNumberNormalizerTest, MoneyPercentagesAndFractions) {
    expectEach({
        {"¥100", "一百元"},
        {"￥100", "一百元"},
        {"$3.50", "三点五美元"},
        {"€20", "二十欧元"},
        {"£5", "五英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"5/6", "六分之五"},
    });
}

TEST(MandarinNumberNormalizerTest, DecimalsIntegersAndWhatNoRuleTakes) {
    expectEach({
        {"3.14", "三点一四"},
        {"3.50", "三点五"},
        {"3.0", "三"},
        {"0.05", "零点零五"},
        {"1.2.3", "一点二.三"},
        {"-5", "-五"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
        {"9999999999999999", "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {"99999999999999999999", "99999999999999999999"},
        {"１２３", "１２３"},
        {"没有数字的句子。", "没有数字的句子。"},
        {"", ""},
    });
}

TEST(MandarinNumberNormalizerTest, IllFormedUtf8ReadsAsReplacementCharacter) {
    // A byte that is not valid UTF-8, or a lead byte left cut off, becomes U+FFFD.
    EXPECT_EQ(Numbers::normalize("a\xFF" "5"), "a\uFFFD五");
    EXPECT_EQ(Numbers::normalize("\xC3"), "\uFFFD");
}

TEST(MandarinNumberNormalizerTest, CardinalGroupsAndZeros) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "零"},           {10, "十"},           {15, "十五"},          {20, "二十"},
        {101, "一百零一"},   {110, "一百一十"},     {1001, "一千零一"},     {1010, "一千零一十"},
        {10000, "一万"},     {10001, "一万零一"},   {10010, "一万零一十"},   {100000, "十万"},
        {10100, "一万零一百"}, {11000, "一万一千"}, {100000000, "一亿"},     {100010000, "一亿零一万"},
        {100001000, "一亿一千"}, {-5, "负五"},      {1000000000000, "一兆"}, {2024, "二千零二十四"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(Numbers::cardinal(value), expected) << value;
    // The minimum int64 has no positive counterpart, so it comes back as 负 followed by its digits
    // read one by one.
    EXPECT_EQ(Numbers::cardinal(std::numeric_limits<std::int64_t>::min()), "负九二二三三七二零三六八五四七七五八零八");
}

TEST(MandarinNumberNormalizerTest, DigitStringsDecimalsAndIntegers) {
    EXPECT_EQ(Numbers::digitString("2024"), "二零二四");
    // Reading stops at the first character that is neither a digit nor a point, so the x is
    // dropped.
    EXPECT_EQ(Numbers::digitString("-1.5x"), "负一点五");
    EXPECT_EQ(Numbers::digitString("２０"), "二零");
    EXPECT_EQ(Numbers::decimal("12"), "十二");
    // Trailing zeros are trimmed from the fraction, and the point goes away when nothing is left
    // after it.
    EXPECT_EQ(Numbers::decimal("5."), "五");
    EXPECT_EQ(Numbers::decimal(".5"), "点五");
    EXPECT_EQ(Numbers::decimal("2.000"), "二");
    EXPECT_EQ(Numbers::decimal("2.100"), "二点一");
    EXPECT_EQ(Numbers::intToHanzi("+7"), "七");
    EXPECT_EQ(Numbers::intToHanzi("-12"), "负十二");
    // Input that is not a signed integer, or is too long, comes back unchanged.
    EXPECT_EQ(Numbers::intToHanzi("1a"), "1a");
    EXPECT_EQ(Numbers::intToHanzi("+"), "+");
    EXPECT_EQ(Numbers::intToHanzi("99999999999999999999"), "99999999999999999999");
    EXPECT_EQ(Numbers::fourDigitChunk(0, true), "");
    // With false, 15 keeps its leading 一. A chunk of 0 gives an empty string.
    EXPECT_EQ(Numbers::fourDigitChunk(15, false), "一十五");
    EXPECT_EQ(Numbers::fourDigitChunk(9999, true), "九千九百九十九");
}

TEST(MandarinNumberNormalizerTest, ApplyReplacesEveryMatchAndLeavesTheRest) {
    const auto bracket = [](const Numbers::Captures& captures) { return "<" + std::string(captures[1]) + ">"; };
    // Each match is replaced by the callback's result. captures[1] is the first group, and the
    // unmatched optional group is not used.
    EXPECT_EQ(Numbers::apply(R"((\d)(x)?)", bracket, "a1b2c"), "a<1>b<2>c");
    EXPECT_EQ(Numbers::apply(R"(\d)", bracket, "none"), "none");
}

TEST(MandarinNumberNormalizerTest, ApplyWithAPatternThatDoesNotCompileEndsTheProcess) {
    // The threadsafe style runs the child in a fresh process, which death tests need when threads
    // may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Numbers::apply("(\\d", [](const Numbers::Captures&) { return std::string(); }, "1"),
                 "MandarinNumberNormalizer: invalid regex \\(\\\\d");
}
