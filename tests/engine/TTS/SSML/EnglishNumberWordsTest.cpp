/*
 * Checks the EnglishNumberWords cardinal, ordinal and year functions against fixed tables and
 * against ICU's spell-out through platform::text::NumberFormatter. Values of 10^18 and above are
 * not spelled out but written as comma-grouped digits.
 */
#include "engine/TTS/SSML/EnglishNumberWords.hpp"

#include "platform/text/NumberFormatter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace words = tessaro::EnglishNumberWords;

// Words run up to 999,999,999,999,999,999; from 10^18 on, digits with commas are returned, and the
// int64 minimum keeps its full magnitude after "minus".
TEST(EnglishNumberWordsTest, CardinalTable) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "zero"},
        {5, "five"},
        {21, "twenty-one"},
        {105, "one hundred five"},
        {999, "nine hundred ninety-nine"},
        {1234, "one thousand two hundred thirty-four"},
        {1000000001, "one billion one"},
        {1000000000000007, "one quadrillion seven"},
        {-5, "minus five"},
        {999999999999999999, "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred "
                             "ninety-nine billion nine hundred ninety-nine million nine hundred ninety-nine thousand "
                             "nine hundred ninety-nine"},
        {1000000000000000000, "1,000,000,000,000,000,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "minus 9,223,372,036,854,775,808"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(words::cardinal(value), expected) << value;
}

// The hand-written words agree with ICU's rule-based spell-out wherever ICU can negate.
TEST(EnglishNumberWordsTest, CardinalAgreesWithTheRuleBasedFormatter) {
    // en_US_POSIX gives a fixed locale for the reference spelling.
    const platform::text::NumberFormatter posix("en_US_POSIX");
    std::int64_t value = 0;
    // The sequence grows about 1.5 times per step with a varying offset (0, 1, 3, 7, ...),
    // spanning small and very large values in 4000 checks of both signs.
    for (int step = 0; step < 4000; ++step) {
        EXPECT_EQ(words::cardinal(value), posix.spellOut(value)) << value;
        EXPECT_EQ(words::cardinal(-value), posix.spellOut(-value)) << -value;
        value = value * 3 / 2 + step % 997 + 1;
        // Resetting above max / 4 keeps value * 3 from overflowing on the next step.
        if (value > std::numeric_limits<std::int64_t>::max() / 4) value = step;
    }
}

TEST(EnglishNumberWordsTest, OrdinalsAndYears) {
    const std::pair<std::int64_t, std::string> ordinals[] = {
        {0, "zeroth"},        {1, "first"},       {2, "second"},      {12, "twelfth"},
        {20, "twentieth"},    {21, "twenty-first"}, {22, "twenty-second"}, {33, "thirty-third"},
        {45, "forty-fifth"},  {58, "fifty-eighth"}, {99, "ninety-ninth"}, {100, "one hundredth"},
        {102, "one hundred second"}, {111, "one hundred eleventh"}, {112, "one hundred twelfth"},
        {113, "one hundred thirteenth"}, {1000, "one thousandth"}, {1000000, "one millionth"},
        {1000000000000000000, "1,000,000,000,000,000,000th"},
    };
    // Ordinals change only the last word; the digit fallback gets a "th" suffix.
    for (const auto& [value, expected] : ordinals) EXPECT_EQ(words::ordinal(value), expected) << value;
    // Years from 1000 to 9999 are read in pairs ("nineteen ninety-nine"), with "hundred" for a
    // zero second pair, "oh" for 01 to 09, and "two thousand" forms for 2000 to 2009; 999 and
    // 10000 are plain cardinals.
    const std::pair<std::int64_t, std::string> years[] = {
        {999, "nine hundred ninety-nine"}, {10000, "ten thousand"},   {0, "zero"},
        {2000, "two thousand"},            {1900, "nineteen hundred"}, {1000, "ten hundred"},
        {2100, "twenty-one hundred"},      {2005, "two thousand five"}, {1905, "nineteen oh five"},
        {2103, "twenty-one oh three"},     {1999, "nineteen ninety-nine"}, {2010, "twenty ten"},
        {2024, "twenty twenty-four"},
    };
    for (const auto& [value, expected] : years) EXPECT_EQ(words::year(value), expected) << value;
}
