/*
 * Tests SayAsInterpreter::interpret, which turns say-as content into spoken words according to its
 * interpret-as value and optional format. Content the chosen reading cannot parse, or an unknown
 * interpret-as, comes back as written. Most checks are table rows run through expectAll; the rest
 * cover ill-formed UTF-8 and concurrent calls that must match single-threaded results.
 */
#include "engine/TTS/SSML/SayAsInterpreter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

using tessaro::SayAsInterpreter::interpret;

namespace {

// One row: the element content, its interpret-as value, an optional format and the expected
// output.
struct Case {
    std::string content;
    std::string interpretAs;
    std::optional<std::string> format;
    std::string expected;
};

void expectAll(const std::vector<Case>& cases) {
    for (const auto& row : cases) {
        // The string_view points into row.format, which outlives the interpret call.
        const auto format = row.format ? std::optional<std::string_view>(*row.format) : std::nullopt;
        EXPECT_EQ(interpret(row.content, row.interpretAs, format), row.expected)
            << row.interpretAs << " of [" << row.content << "] format " << row.format.value_or("none");
    }
}

}  // namespace

// interpret-as is trimmed and matched regardless of case, and "number" reads as cardinal while
// "card" is unknown. Cardinals drop commas and the dot ("3.5" becomes 35), keep "-" as "minus",
// drop "+" and U+2212, and return text that holds other characters, has a stray hyphen or
// overflows int64 unchanged.
TEST(SayAsInterpreterTest, DispatchAndNumbers) {
    // Ordinals drop an "st"-style suffix and the sign. Years return non-numbers untrimmed. Digits
    // and telephone keep only ASCII digits, one word each. Characters puts a space between
    // characters, so a space becomes three spaces and a combining mark stays with its base.
    // Fractions use half, quarter and plural ordinals, join a whole part after a space or "+" with
    // "and", and leave a zero denominator or a second slash as written. Currency is not handled.
    expectAll({
        {" 42 ", " Cardinal ", std::nullopt, "forty-two"},
        {"42", "card", std::nullopt, "42"},
        {"42", "NUMBER", std::nullopt, "forty-two"},
        {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
        {"3.5", "cardinal", std::nullopt, "thirty-five"},
        {"-5", "cardinal", std::nullopt, "minus five"},
        {"+7", "cardinal", std::nullopt, "seven"},
        {"\u22125", "cardinal", std::nullopt, "five"},  // the minus sign is dropped
        {"abc", "cardinal", std::nullopt, "abc"},
        {"1-800", "cardinal", std::nullopt, "1-800"},
        {"5-", "cardinal", std::nullopt, "5-"},
        {" 99999999999999999999 ", "cardinal", std::nullopt, "99999999999999999999"},
        {"\u00BD", "cardinal", std::nullopt, "\u00BD"},  // numeric, but not an ASCII digit
        {"2", "ordinal", std::nullopt, "second"},
        {"12", "ordinal", std::nullopt, "twelfth"},
        {"22", "ordinal", std::nullopt, "twenty-second"},
        {"100", "ordinal", std::nullopt, "one hundredth"},
        {"111", "ordinal", std::nullopt, "one hundred eleventh"},
        {"112", "ordinal", std::nullopt, "one hundred twelfth"},
        {"113", "ordinal", std::nullopt, "one hundred thirteenth"},
        {"0", "ordinal", std::nullopt, "zeroth"},
        {"21st", "ordinal", std::nullopt, "twenty-first"},
        {"1,000th", "ordinal", std::nullopt, "one thousandth"},
        {"-3", "ordinal", std::nullopt, "third"},
        {"first", "ordinal", std::nullopt, "first"},
        {"2000", "year", std::nullopt, "two thousand"},
        {"2005", "year", std::nullopt, "two thousand five"},
        {"2010", "year", std::nullopt, "twenty ten"},
        {"1900", "year", std::nullopt, "nineteen hundred"},
        {"1905", "year", std::nullopt, "nineteen oh five"},
        {"1999", "year", std::nullopt, "nineteen ninety-nine"},
        {"999", "year", std::nullopt, "nine hundred ninety-nine"},
        {"10000", "year", std::nullopt, "ten thousand"},
        {" abc ", "year", std::nullopt, " abc "},
        {"2a0", "digits", std::nullopt, "two zero"},
        {"abc", "digits", std::nullopt, ""},
        {"+1 (800) 555-0100", "telephone", std::nullopt, "one eight zero zero five five five zero one zero zero"},
        {"(555) 123-4567", "telephone", std::nullopt, "five five five one two three four five six seven"},
        {"AB", "characters", std::nullopt, "A B"},
        {"AB", "spell-out", std::nullopt, "A B"},
        {"a b", "characters", std::nullopt, "a   b"},
        {"e\u0301x", "characters", std::nullopt, "e\u0301 x"},
        {"", "characters", std::nullopt, ""},
        {"1/2", "fraction", std::nullopt, "one half"},
        {"3/4", "fraction", std::nullopt, "three quarters"},
        {"2/3", "fraction", std::nullopt, "two thirds"},
        {"1/3", "fraction", std::nullopt, "one third"},
        {"3/8", "fraction", std::nullopt, "three eighths"},
        {"1/100", "fraction", std::nullopt, "one one hundredth"},
        {"5/2", "fraction", std::nullopt, "five halves"},
        {"0/5", "fraction", std::nullopt, "zero fifths"},
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"2+1/2", "fraction", std::nullopt, "two and one half"},
        {"5/0", "fraction", std::nullopt, "5/0"},
        {"1/2/3", "fraction", std::nullopt, "1/2/3"},
        {" $5 ", "currency", std::nullopt, " $5 "},
    });
}

// Dates read month-day-year by default with "/", "-" or space between fields, so "2023-12-25"
// fails on month 2023. The format is case-insensitive but not trimmed, and an unknown one such as
// "iso" falls back to month-day-year. Extra trailing fields are ignored, the day is not
// range-checked, a two-digit year is a plain cardinal, and an over-long leading number is skipped,
// leaving the next three fields to be read.
TEST(SayAsInterpreterTest, DatesAndTimes) {
    // Times read hours and minutes, ignore seconds, say "o'clock" for :00 and "oh" before
    // single-digit minutes, and return text with an AM/PM suffix unchanged. Minute and second
    // marks become words, singular for 1, but an all-zero duration is left as written.
    expectAll({
        {"12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"12-25-2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"12 25 2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"2023-12-25", "date", std::nullopt, "2023-12-25"},
        {"25.12.2023", "date", "DMY", "twenty-fifth December twenty twenty-three"},
        {"2024-01-05", "date", "ymd", "twenty twenty-four January fifth"},
        {"7/4", "date", "md", "July fourth"},
        {"4/7", "date", "dm", "fourth July"},
        {"1999", "date", "y", "nineteen ninety-nine"},
        {"13", "date", "m", "13"},
        {"3", "date", "d", "third"},
        {"2/45/23", "date", std::nullopt, "February forty-fifth twenty-three"},
        {"12/25/2023", "date", "iso", "December twenty-fifth twenty twenty-three"},
        {"25/12/2023", "date", " dmy", "25/12/2023"},  // not trimmed, so read as month first
        {"1/2/2003/99", "date", std::nullopt, "January second two thousand three"},
        {"June", "date", std::nullopt, "June"},
        {"12/25", "date", std::nullopt, "12/25"},
        {"99999999999999999999/12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"14:30", "time", std::nullopt, "fourteen thirty"},
        {"9:05", "time", std::nullopt, "nine oh five"},
        {"12:00", "time", std::nullopt, "twelve o'clock"},
        {"10:30:15", "time", std::nullopt, "ten thirty"},
        {"0:15", "time", std::nullopt, "zero fifteen"},
        {"3:05 PM", "time", std::nullopt, "3:05 PM"},
        {"noon", "time", std::nullopt, "noon"},
        {"5'30\"", "time", std::nullopt, "five minutes thirty seconds"},
        {"1'", "time", std::nullopt, "one minute"},
        {"45\"", "time", std::nullopt, "forty-five seconds"},
        {"1\"", "time", std::nullopt, "one second"},
        {"0'0\"", "time", std::nullopt, "0'0\""},
    });
}

TEST(SayAsInterpreterTest, InvalidUtf8ReadsAsReplacementCharacter) {
    EXPECT_EQ(interpret("a\xFF", "characters"), "a \uFFFD");
    // The literal is split so "\xC3" is not read together with the following "2" as one hex
    // escape; the ill-formed byte does not stop 4 and 2 from reading as forty-two.
    EXPECT_EQ(interpret("4\xC3" "2", "cardinal"), "forty-two");
    // Content returned as written still has the bad byte replaced.
    EXPECT_EQ(interpret("x\xFF", "currency"), "x\uFFFD");
}

TEST(SayAsInterpreterTest, ManyThreadsGetTheSingleThreadResults) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"1234", "cardinal"}, {"12/25/2023", "date"}, {"5'30\"", "time"}, {"21", "ordinal"},
        {"1999", "year"},     {"3/4", "fraction"},    {"555", "telephone"}, {"AB", "characters"},
    };
    std::vector<std::string> expected;
    // The reference results come from one thread before any worker starts.
    for (const auto& [content, as] : inputs) expected.push_back(interpret(content, as));
    // Each thread counts into its own slot, so no two threads write to the same counter.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t thread = 0; thread < mismatches.size(); ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 100; ++round) {
                for (std::size_t index = 0; index < inputs.size(); ++index) {
                    // 100 rounds over the eight inputs per thread let calls from different threads
                    // overlap.
                    if (interpret(inputs[index].first, inputs[index].second) != expected[index]) ++mismatches[thread];
                }
            }
        });
    }
    // Joining every thread before reading the counts makes their writes visible here.
    for (auto& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}
