/*
 * Specifies TranscriptWordCount::count. Whitespace separates tokens, and a token counts as one
 * word only if it holds a letter or a decimal digit. The case names show that punctuation, emoji,
 * keycap sequences, vulgar fractions and superscripts on their own count zero. An emoji joined to
 * letters still counts once, and 1,234.50 is a single word.
 */
#include "app/WordCountPolicy.hpp"

#include <gtest/gtest.h>

using quenly::TranscriptWordCount;

TEST(TranscriptWordCountTest, CountsTokensThatBearLettersOrDigits) {
    struct Case {
        const char* name;
        const char* text;
        std::int64_t words;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"spaces only", "    \n\t", 0},
        {"punctuation only", "... !? -- ,;", 0},
        {"plain sentence", "The quick brown fox jumps.", 5},
        {"a year", "2024", 1},
        {"Arabic-Indic digits", "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4", 1},
        {"vulgar fraction", "\xC2\xBD", 0},
        {"superscript digit", "\xC2\xB2", 0},
        {"thumbs up", "\xF0\x9F\x91\x8D", 0},
        {"keycap one", "1\xEF\xB8\x8F\xE2\x83\xA3", 0},
        {"red heart with VS16", "\xE2\x9D\xA4\xEF\xB8\x8F", 0},
        {"emoji followed by letters", "\xF0\x9F\x91\x8Dgreat", 1},
        {"letters with diacritics", "na\xC3\xAFve", 1},
        {"emoji between words", "good \xF0\x9F\x91\x8D job", 2},
        {"numbers with separators", "It costs 1,234.50 today", 4},
    };
    // The case name is streamed so that a failure identifies its row.
    for (const auto& c : cases) EXPECT_EQ(TranscriptWordCount::count(c.text), c.words) << c.name;
}
