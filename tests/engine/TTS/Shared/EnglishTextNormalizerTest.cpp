/*
 * Checks the English normalizer by whole-string rewrites. Roman list markers, clock times with a
 * meridiem, decades, decimals, ordinals, leading zeros, years and plain cardinals are spelled out.
 * Anything the rules do not match, broken UTF-8 included, returns unchanged.
 */
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace normalizer = tessaro::EnglishTextNormalizer;

namespace {

struct Rewrite {
    std::string input;
    std::string expected;
};

// Streams the input with each failure so the failing row is named.
void expectRewrites(const std::vector<Rewrite>& rows) {
    for (const auto& row : rows) EXPECT_EQ(normalizer::normalize(row.input), row.expected) << row.input;
}

}  // namespace

TEST(EnglishTextNormalizerTest, TextWithoutMatchesComesBackByteForByte) {
    const std::string texts[] = {"",
                                 "  Plain words, nothing else.\n\t",
                                 "Mixed: caf\u00E9 \u2014 na\u00EFve \U0001F600 (ok) x. ",
                                 "broken \xFF\xC3 bytes stay",
                                 "a(ii) b(v)c ix- vi, xi."};
    for (const auto& text : texts) EXPECT_EQ(normalizer::normalize(text), text);
}

// Parenthesised markers come first in text order, then the bare ones. A marker touching a letter
// is dropped, as are the numerals vx, IIII and xxxx.
TEST(EnglishTextNormalizerTest, EnumeratorsAreCollectedParenthesisedFirstWithValueAboveZero) {
    struct Row {
        std::string text;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"v. five", {"v"}},
        {"ii. one\n(iv) two (X)", {"iv", "X", "ii"}},
        {"intro; iii) next: V. last", {"iii", "V"}},
        {"(iv)a and (vx) and (IIII)", {}},
        {"xxxx. no", {}},
        {"\t  vii) indented", {"vii"}},
    };
    for (const auto& row : rows) EXPECT_EQ(normalizer::romanEnumeratorMatches(row.text), row.expected) << row.text;
}

// One marker alone is read only when it is self-evident; a list reads every marker.
TEST(EnglishTextNormalizerTest, RomanMarkersFollowTheListFlagAndSelfEvidence) {
    // A lone v, x, xx or (IV) stays as written, while ii, i and ix are read. Two or more markers
    // make a list, so (IV) beside (ii) becomes four.
    expectRewrites({
        {"v. The fifth point", "v. The fifth point"},
        {"ii. The second point", "two. The second point"},
        {"i) first", "one) first"},
        {"x) alone", "x) alone"},
        {"xx. alone", "xx. alone"},
        {"ix. alone", "nine. alone"},
        {"(i) and (v)", "(one) and (five)"},
        {"(IV) alone", "(IV) alone"},
        {"(IV) and (ii)", "(four) and (two)"},
        {"Intro: iii) then; iv) more", "Intro: three) then; four) more"},
        {"XXXIX. last\nXI. first", "thirty nine. last\neleven. first"},
        {"(iv)a stays", "(iv)a stays"},
    });
}

TEST(EnglishTextNormalizerTest, SpellRomanEnumeratorsWithTheListFlagReadsLoneMarkers) {
    // Passing true treats the text as a list, so even the lone v is read.
    EXPECT_EQ(normalizer::spellRomanEnumerators("v. alone", true), "five. alone");
    EXPECT_EQ(normalizer::spellRomanEnumerators("v. alone", false), "v. alone");
}

// A minute of 05 reads as oh five and 00 as o'clock. An hour above 12, or a suffix followed by a
// letter, leaves the time alone.
TEST(EnglishTextNormalizerTest, MeridiemTimes) {
    expectRewrites({
        {"at 3:45 pm", "at three forty five p m"},
        {"at 3:45 P.M. sharp", "at three forty five p m sharp"},
        {"9:05am", "nine oh five a m"},
        {"12:00 AM", "twelve o'clock a m"},
        {"13:45 pm", "13:45 pm"},
        {"3:45 pmx", "3:45 pmx"},
    });
}

// Only whole decades are read: 1995s and 85s are not multiples of ten, and 00s stays while 2000s
// reads as two thousands.
TEST(EnglishTextNormalizerTest, Decades) {
    expectRewrites({
        {"the 1990s", "the nineteen nineties"},
        {"the '80s", "the eighties"},
        {"the 80s", "the eighties"},
        {"the 1995s", "the 1995s"},
        {"the 85s", "the 85s"},
        {"the 00s", "the 00s"},
        {"the 2000s", "the two thousands"},
    });
}

// Ordinal suffixes must be lowercase and agree with the number, so 21th, 21ST and 2st stay. A
// number with a leading zero is read digit by digit.
TEST(EnglishTextNormalizerTest, DecimalsOrdinalsAndLeadingZeros) {
    expectRewrites({
        {"pi is 3.14", "pi is three point one four"},
        {"version 1.2.3", "version 1.2.3"},
        {"the 21st time", "the twenty first time"},
        {"the 22nd", "the twenty second"},
        {"the 11th and 13th", "the eleventh and thirteenth"},
        {"21th", "21th"},
        {"21ST", "21ST"},
        {"2st 11st 13rd 1th", "2st 11st 13rd 1th"},
        {"agent 007", "agent zero zero seven"},
        {"0999", "zero nine nine nine"},
    });
}

// 1066 reads in pairs as a year and 999 as a cardinal. Comma-grouped numbers, bare clock times and
// digits joined to letters stay.
TEST(EnglishTextNormalizerTest, YearsAndCardinals) {
    expectRewrites({
        {"in 1066", "in ten sixty six"},
        {"in 2100", "in two thousand one hundred"},
        {"in 999", "in nine hundred ninety nine"},
        {"12,000 and 3:00", "12,000 and 3:00"},
        {"42 apples", "forty two apples"},
        {"A4 paper", "A4 paper"},
    });
}

TEST(EnglishTextNormalizerTest, SpellNumericFormsLeavesRomanMarkersAlone) {
    EXPECT_EQ(normalizer::spellNumericForms("ii. 7 items"), "ii. seven items");
}

// A digit run too long for 64 bits is no ordinal; no pass may drop or mangle it.
TEST(EnglishTextNormalizerTest, HugeNumbersStayOrReadWithoutDigitsLost) {
    const std::string huge = "123456789012345678901234567890th";
    EXPECT_EQ(normalizer::normalize(huge), huge);
}
