/*
 * Checks the English text normalizer used before phonemizing: number reading, the spaces it puts
 * around numbers, very long inputs, cardinal and ordinal words, abbreviation expansion and
 * punctuation mapping. Most cases are input and expected pairs run through one normalizer function
 * and compared exactly or after squeezing out spaces. Two tests also check that long text gives
 * the same output as its words normalized one at a time.
 */
#include "engine/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace N = tessaro::LuxTtsEnglishNormalizer;

namespace {

// The rules pad every number with spaces: compare without the padding.
std::string squeezed(const std::string& text) {
    // Leading spaces are dropped because a space is skipped while the result is still empty, and
    // runs collapse to one space; at most one trailing space can remain, which the end removes.
    // For example "  one  half " becomes "one half".
    std::string result;
    for (const char character : text) {
        if (character == ' ' && (result.empty() || result.back() == ' ')) continue;
        result += character;
    }
    if (!result.empty() && result.back() == ' ') result.pop_back();
    return result;
}

// One text to normalize and the exact output it must give.
struct Case {
    std::string input;
    std::string expected;
};

}  // namespace

TEST(LuxTtsEnglishNormalizerTest, NumberRulesInOrder) {
    // For four-digit numbers the expectations read exact thousands and 2001 to 2009 as thousands
    // ("two thousand seven"), and the others as two pairs ("twenty ten", "ten oh one").
    const std::vector<Case> cases{
        {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {"$3.50", "three dollars, fifty cents"},
        {"$1.01", "one dollar, one cent"},
        {"$0.05", "five cents"},
        {"$.999", "nine hundred ninety-nine cents"},
        {"$1.2.3", "one point two . three dollars"},
        {"$1,500", "fifteen hundred dollars"},
        {"£1", "one pounds"},
        {"£1,000,000", "one million pounds"},
        {"3/4", "three quarters"},
        {"2/2", "two halves"},
        {"1/4", "one quarter"},
        {"5/8", "five eighths"},
        {"7/0", "seven zeroths"},
        {"1/3", "one third"},
        {"0/5", "zero fifths"},
        {"3/20", "three twentieths"},
        {"3.14", "three point fourteen"},
        {"50%", "fifty percent"},
        {"2.5%", "two point five percent"},
        {"21st", "twenty-first"},
        {"22nd", "twenty-second"},
        {"103rd", "one hundred third"},
        {"12th", "twelfth"},
        {"2th", "second"},
        {"1984", "nineteen eighty-four"},
        {"1905", "nineteen oh five"},
        {"1900", "nineteen hundred"},
        {"2007", "two thousand seven"},
        {"2010", "twenty ten"},
        {"1000", "one thousand"},
        {"1001", "ten oh one"},
        {"2999", "twenty-nine ninety-nine"},
        {"3000", "three thousand"},
        {"112", "one hundred twelve"},
        {"42", "forty-two"},
        {"In 1984 I paid $5.", "In nineteen eighty-four I paid five dollars ."},
    };
    // The input is streamed into the failure message so a failing case names itself.
    for (const auto& [input, expected] : cases) EXPECT_EQ(squeezed(N::normalizeNumbers(input)), expected) << input;
}

TEST(LuxTtsEnglishNormalizerTest, NumbersArePaddedWithSpaces) {
    // Compared without squeezing, so a number's reading has one space on each side while letters
    // next to it ("a7b") stay joined to that padding. A twenty-digit run reads as zero, and text
    // with no digits comes back unchanged.
    const std::vector<Case> cases{
        {"$0", " zero dollars "},
        {"1/2", " one half "},
        {"2000", " two thousand "},
        {"a7b", "a seven b"},
        {"99999999999999999999", " zero "},
        {"no digits", "no digits"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(N::normalizeNumbers(input), expected) << input;
}

TEST(LuxTtsEnglishNormalizerTest, LongDigitRunsAreReadOnce) {
    // A 50,000-digit run reads as a single "zero", alone, before a percent sign, and on both sides
    // of a slash, so the run is never split into several numbers.
    const std::string run(50'000, '7');
    EXPECT_EQ(N::normalizeNumbers(run), " zero ");
    EXPECT_EQ(squeezed(N::normalizeNumbers(run + "%")), "zero percent");
    EXPECT_EQ(squeezed(N::normalizeNumbers(run + "/" + run)), "zero firsts");
    // 50,000 dots between two digits: only the digits are read, and every dot passes through
    // between them.
    const std::string dotted = "1" + std::string(50'000, '.') + "5";
    EXPECT_EQ(squeezed(N::normalizeNumbers(dotted + "%")), "one " + std::string(50'000, '.') + " five percent");
}

TEST(LuxTtsEnglishNormalizerTest, LongTextReadsAsItsWordsOneByOne) {
    // Long enough to be read in pieces, one of its words longer than a piece.
    const std::vector<std::string> words{"1,234,567", "$3.50", "\u00A320", "3/4",    "3.14", "50%",
                                         "21st",      "1984",  "and",       "$1.2.3", "1.5%", std::string(20'000, '9')};
    std::string text;
    std::string expected;
    // Words are taken at index times 7 modulo 12, which visits all twelve words in each twelve
    // steps (0, 7, 2, 9, ...). The loop stops once the text reaches 200,000 bytes.
    for (std::size_t index = 0; text.size() < 200'000; ++index) {
        const std::string& word = words[index * 7 % words.size()];
        text += word + " ";
        expected += N::normalizeNumbers(word) + " ";
    }
    // The whole text must equal each word normalized alone, so no reading may join or split across
    // word boundaries, including at the 20,000-digit word.
    EXPECT_EQ(N::normalizeNumbers(text), expected);
}

TEST(LuxTtsEnglishNormalizerTest, CardinalWords) {
    // Groups of a million and a thousand are followed by commas. "trillion" is the largest scale,
    // so 10^15 reads as "one thousand trillion" and the int64 maximum begins with "nine million
    // ... trillion".
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "zero"},
        {19, "nineteen"},
        {20, "twenty"},
        {42, "forty-two"},
        {100, "one hundred"},
        {112, "one hundred twelve"},
        {1005, "one thousand, five"},
        {1'200'003, "one million, two hundred thousand, three"},
        {1'000'000'000'000'000, "one thousand trillion"},
        {-5, "minus five"},
        {std::numeric_limits<std::int64_t>::max(),
         "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six billion, "
         "eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred seven"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(N::cardinalWords(value), expected) << value;
}

TEST(LuxTtsEnglishNormalizerTest, SmallestIntegerIsNegatedWithoutOverflow) {
    // The smallest int64 has no positive int64 counterpart. The expected words end in "eight", one
    // more than the maximum's "seven".
    EXPECT_EQ(N::cardinalWords(std::numeric_limits<std::int64_t>::min()),
              "minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
              "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred eight");
}

TEST(LuxTtsEnglishNormalizerTest, OrdinalWordsAndOrdinalize) {
    // Tokens that are not numbers, and numbers too big to read, come back unchanged. The suffix is
    // not checked against the number, so "2th" reads as "second".
    const std::vector<Case> ordinals{
        {"21st", "twenty-first"}, {"1st", "first"},     {"3rd", "third"},
        {"2th", "second"},        {"abc", "abc"},       {"99999999999999999999th", "99999999999999999999th"},
        {"100th", "one hundredth"},
    };
    for (const auto& [token, expected] : ordinals) EXPECT_EQ(N::ordinalWords(token), expected) << token;
    // ordinalize changes only the last word of a cardinal phrase: "one hundred twelve" becomes
    // "one hundred twelfth".
    const std::vector<Case> words{
        {"twenty", "twentieth"}, {"twenty-one", "twenty-first"}, {"one hundred twelve", "one hundred twelfth"},
        {"zero", "zeroth"},      {"four", "fourth"},             {"eight", "eighth"},
        {"nine", "ninth"},       {"five", "fifth"},              {"hundred", "hundredth"},
    };
    for (const auto& [cardinal, expected] : words) EXPECT_EQ(N::ordinalize(cardinal), expected) << cardinal;
}

TEST(LuxTtsEnglishNormalizerTest, EveryAbbreviationInAnyCaseKeepsItsPeriod) {
    const std::vector<Case> table{
        {"mrs", "misess"},   {"mr", "mister"},       {"dr", "doctor"},         {"st", "saint"},
        {"co", "company"},   {"jr", "junior"},       {"maj", "major"},         {"gen", "general"},
        {"drs", "doctors"},  {"rev", "reverend"},    {"lt", "lieutenant"},     {"hon", "honorable"},
        {"sgt", "sergeant"}, {"capt", "captain"},    {"esq", "esquire"},       {"ltd", "limited"},
        {"col", "colonel"},  {"ft", "fort"},         {"etc", "et cetera"},     {"btw", "by the way"},
    };
    // Each abbreviation is tried in lower case, upper case and with a capital first letter, and
    // the period after it must stay.
    for (const auto& [abbreviation, expansion] : table) {
        std::string upper = abbreviation;
        // The shift to upper case holds only because every key in the table is lower-case ASCII
        // letters.
        for (char& character : upper) character = static_cast<char>(character - 'a' + 'A');
        std::string capital = abbreviation;
        capital[0] = upper[0];
        for (const auto& written : {abbreviation, upper, capital}) {
            EXPECT_EQ(N::expandAbbreviations("x " + written + ". y"), "x " + expansion + ". y") << written;
        }
    }
}

TEST(LuxTtsEnglishNormalizerTest, AbbreviationsAreWholeWords) {
    // Abbreviations expand only as whole words: "drsx" and "mrsmith" stay, while a hyphen ends a
    // word ("co-op"). A missing period still expands ("MR"), and the expansion is always lower
    // case.
    const std::vector<Case> cases{
        {"Mr. and Mrs. Co", "mister. and misess. company"},
        {"co-op", "company-op"},
        {"Dr. Smith", "doctor. Smith"},
        {"street drsx mrsmith", "street drsx mrsmith"},
        {"MR", "mister"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(N::expandAbbreviations(input), expected) << input;
}

TEST(LuxTtsEnglishNormalizerTest, PunctuationBecomesAscii) {
    // Full-width punctuation and curly quotes become ASCII. Three periods, three middle dots or
    // three katakana dots become one ellipsis character. Four periods leave a period after the
    // ellipsis, and two middle dots are left as they are.
    const std::vector<Case> cases{
        {"\uFF0C\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001", ",.!?;:,"},
        {"\u2018a\u2019 \u201Cb\u201D", "'a' \"b\""},
        {"\u22EF", "\u2026"},
        {"\u00B7\u00B7\u00B7", "\u2026"},
        {"\u30FB\u30FB\u30FB", "\u2026"},
        {"Wait...", "Wait\u2026"},
        {"....", "\u2026."},
        {"\u00B7\u00B7", "\u00B7\u00B7"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(N::mapPunctuations(input), expected) << input;
}
