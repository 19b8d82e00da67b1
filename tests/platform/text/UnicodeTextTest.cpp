/*
 * Checks UnicodeText's UTF-8 helpers. These cover decoding to scalars and repairing with U+FFFD,
 * grapheme clustering, the four normalization forms, trimming under several whitespace and
 * punctuation rules, character classes, lowercasing without a locale and strict validation.
 * Ill-formed input appears in most groups, which shows which functions replace bad bytes and which
 * pass them through.
 */
#include "platform/text/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::text {
namespace {

TEST(UnicodeTextTest, ScalarsReplaceIllFormedSequences) {
    EXPECT_EQ(UnicodeText::scalars("a\u00e9\U0001F600"), (std::u32string{U'a', U'\u00e9', U'\U0001F600'}));
    // The lone byte 0xFF becomes one U+FFFD, and decoding resumes at b.
    EXPECT_EQ(UnicodeText::scalars("a\xff" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
    // E2 96 starts a valid three-byte sequence but ends early, so the two bytes give a single
    // U+FFFD.
    EXPECT_EQ(UnicodeText::scalars("\xe2\x96"), (std::u32string{0xFFFD}));  // truncated
    // ED before A0 would encode a surrogate, so no prefix is valid and each of the three bytes
    // gives its own U+FFFD.
    EXPECT_EQ(UnicodeText::scalars("\xed\xa0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));  // surrogate
    EXPECT_TRUE(UnicodeText::scalars("").empty());
}

TEST(UnicodeTextTest, RepairedUtf8ReplacesOnlyIllFormedSequences) {
    // Well-formed text comes back unchanged.
    EXPECT_EQ(UnicodeText::repairedUtf8("東a"), "東a");
    EXPECT_EQ(UnicodeText::repairedUtf8("a\xFF" "b"), "a\uFFFD" "b");
    EXPECT_EQ(UnicodeText::repairedUtf8(""), "");
}

TEST(UnicodeTextTest, GraphemeClustersAreCanonicallyComposed) {
    // Clusters are returned in NFC, so e plus U+0301 comes back as é and both spellings give equal
    // lists.
    EXPECT_EQ(UnicodeText::graphemeClusters("cafe\u0301"), (std::vector<std::string>{"c", "a", "f", "\u00e9"}));
    EXPECT_EQ(UnicodeText::graphemeClusters("caf\u00e9"), UnicodeText::graphemeClusters("cafe\u0301"));
    // CR LF forms one cluster, and the two regional indicators form one flag.
    EXPECT_EQ(UnicodeText::graphemeClusters("\r\n\U0001F1E9\U0001F1EA").size(), 2u);  // CRLF, flag
    EXPECT_EQ(UnicodeText::graphemeClusters("\xff\xfe").size(), 2u);
    EXPECT_TRUE(UnicodeText::graphemeClusters("").empty());
}

TEST(UnicodeTextTest, FirstGraphemeClusterKeepsTheOriginalBytes) {
    // Unlike graphemeClusters, the first cluster keeps the input's own bytes: e and U+0301 are not
    // composed, and an ill-formed byte is not replaced.
    EXPECT_EQ(UnicodeText::firstGraphemeCluster("e\u0301x"), "e\u0301");
    EXPECT_EQ(UnicodeText::firstGraphemeCluster("\u2581hi"), "\u2581");
    // A skin-tone modifier joins the thumbs-up in one cluster.
    EXPECT_EQ(UnicodeText::firstGraphemeCluster("\U0001F44D\U0001F3FDok"), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(UnicodeText::firstGraphemeCluster("\xff" "a"), "\xff");
    EXPECT_EQ(UnicodeText::firstGraphemeCluster(""), "");
}

TEST(UnicodeTextTest, NormalizeNfc) {
    EXPECT_EQ(UnicodeText::normalizeNfc("e\u0301"), "\u00e9");
    // The angstrom sign has a single-scalar canonical decomposition, so NFC gives Å (U+00C5).
    EXPECT_EQ(UnicodeText::normalizeNfc("\u212b"), "\u00c5");  // angstrom sign
    // Text that is already composed and holds nothing beyond U+02FF comes back as it was.
    EXPECT_EQ(UnicodeText::normalizeNfc("a\u00e9\u02ff"), "a\u00e9\u02ff");
    // No precomposed letter holds é plus a second acute, so the extra mark stays.
    EXPECT_EQ(UnicodeText::normalizeNfc("\u00e9\u0301"), "\u00e9\u0301");
    EXPECT_EQ(UnicodeText::normalizeNfc("o\xcc\x88"), "\u00f6");  // the mark's lead byte is the first beyond U+02FF
    // A truncated lead byte becomes U+FFFD both at the end and in the middle.
    EXPECT_EQ(UnicodeText::normalizeNfc("x\xc3"), "x\ufffd");
    EXPECT_EQ(UnicodeText::normalizeNfc("x\xc3y"), "x\ufffdy");
}

TEST(UnicodeTextTest, NormalizeNfdDecomposesCanonically) {
    EXPECT_EQ(UnicodeText::normalizeNfd("\u00e7a"), "c\u0327a");
    // U+1E69 decomposes to s, dot below (class 220) and dot above (class 230), ordered by
    // combining class.
    EXPECT_EQ(UnicodeText::normalizeNfd("\u1e69"), "s\u0323\u0307");  // marks in canonical order
    // The fi ligature has only a compatibility decomposition, so NFD leaves it alone.
    EXPECT_EQ(UnicodeText::normalizeNfd("\ufb01"), "\ufb01");           // compatibility forms stay
    EXPECT_EQ(UnicodeText::normalizeNfd("x\xff"), "x\ufffd");
}

TEST(UnicodeTextTest, NormalizeNfkdDecomposesCompatibilityForms) {
    EXPECT_EQ(UnicodeText::normalizeNfkd("\u00e9"), "e\u0301");
    // NFKD also applies compatibility mappings: the ligature becomes f and i, and the circled one
    // becomes 1.
    EXPECT_EQ(UnicodeText::normalizeNfkd("\ufb01"), "fi");
    EXPECT_EQ(UnicodeText::normalizeNfkd("\u2460"), "1");
    EXPECT_EQ(UnicodeText::normalizeNfkd("x\xff"), "x\ufffd");
}

TEST(UnicodeTextTest, NormalizeNfkcFoldsCompatibilityCharacters) {
    // NFKC composes as NFC does after applying compatibility mappings, and it folds no case.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"e\u0301", "\u00e9"},        // composed as NFC does
        {"\ufb01", "fi"},              // ligature
        {"\u00a0", " "},               // no-break space
        {"\uff21", "A"},               // full-width letter, upper case kept
        {"\u2460", "1"},               // circled digit
        {"x\xff", "x\ufffd"},          // ill-formed byte
        {"", ""},
    };
    for (const auto& [text, folded] : rows) EXPECT_EQ(UnicodeText::normalizeNfkc(text), folded) << text;
}

TEST(UnicodeTextTest, TrimsOnlyHorizontalWhitespace) {
    // Space, tab, no-break space and ideographic space are trimmed at both ends, while inner
    // spaces stay.
    EXPECT_EQ(UnicodeText::trimHorizontalWhitespace(" \t\u00a0word\u3000 "), "word");
    // Line feeds are not horizontal, so they stay.
    EXPECT_EQ(UnicodeText::trimHorizontalWhitespace("\nword\n"), "\nword\n");
    EXPECT_EQ(UnicodeText::trimHorizontalWhitespace(" a b "), "a b");
    EXPECT_EQ(UnicodeText::trimHorizontalWhitespace(" \t "), "");
    // Bytes inside the trimmed part are returned as they were, not replaced as the normalizers
    // replace them.
    EXPECT_EQ(UnicodeText::trimHorizontalWhitespace(" \xff "), "\xff");
    EXPECT_TRUE(UnicodeText::isHorizontalWhitespace(U'\u2009'));
    EXPECT_FALSE(UnicodeText::isHorizontalWhitespace(U'\n'));
    // U+2028, the line separator, is vertical.
    EXPECT_FALSE(UnicodeText::isHorizontalWhitespace(U'\u2028'));
}

TEST(UnicodeTextTest, CharacterClasses) {
    EXPECT_TRUE(UnicodeText::isPunctuation(U','));
    EXPECT_TRUE(UnicodeText::isPunctuation(U'\u2026'));  // ellipsis
    // The apostrophe counts as punctuation, while $ and + are symbols instead.
    EXPECT_TRUE(UnicodeText::isPunctuation(U'\''));
    EXPECT_FALSE(UnicodeText::isPunctuation(U'$'));
    EXPECT_TRUE(UnicodeText::isSymbol(U'$'));
    EXPECT_TRUE(UnicodeText::isSymbol(U'+'));
    EXPECT_FALSE(UnicodeText::isSymbol(U'a'));
    EXPECT_TRUE(UnicodeText::isAlphabetic(U'\u00e9'));
    // Alphabetic covers letters of any script, Cyrillic Ж included, but not digits.
    EXPECT_TRUE(UnicodeText::isAlphabetic(U'\u0416'));
    EXPECT_FALSE(UnicodeText::isAlphabetic(U'7'));
}

TEST(UnicodeTextTest, LowercasedIgnoresTheUserLocale) {
    EXPECT_EQ(UnicodeText::lowercased("May"), "may");
    EXPECT_EQ(UnicodeText::lowercased("\u00c9T\u00c9"), "\u00e9t\u00e9");
    EXPECT_EQ(UnicodeText::lowercased("I"), "i");  // no Turkish dotless i
    EXPECT_EQ(UnicodeText::lowercased("\u0130"), "i\u0307");  // full mapping: one letter becomes two
    EXPECT_EQ(UnicodeText::lowercased(""), "");
}

TEST(UnicodeTextTest, TrimsWithAGivenTest) {
    // The unary + turns the captureless lambda into a function pointer before the call.
    const auto punctuation = [](char32_t scalar) { return UnicodeText::isPunctuation(scalar); };
    // Punctuation is cut from both ends only: the quotes and comma go, an inner comma stays, and
    // text made only of punctuation becomes empty.
    EXPECT_EQ(UnicodeText::trim("\"May,\"", +punctuation), "May");
    EXPECT_EQ(UnicodeText::trim("...", +punctuation), "");
    EXPECT_EQ(UnicodeText::trim("a,b", +punctuation), "a,b");
}

TEST(UnicodeTextTest, ValidUtf8IsStrict) {
    // Unlike scalars() and repairedUtf8(), validation returns false for any ill-formed byte
    // instead of replacing it, and the empty text is valid.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\u00e9\u20ac\U0001F600", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},           // overlong "/"
        {"\xE0\x80\xAF", false},       // overlong, three bytes
        {"\xED\xA0\x80", false},       // surrogate U+D800
        {"\xF4\x90\x80\x80", false},   // U+110000
        {"\xF5\x80\x80\x80", false},   // lead byte above F4
        {"\xE2\x82", false},           // truncated
        {"\x80", false},               // lone continuation byte
    };
    for (const auto& [bytes, valid] : cases) EXPECT_EQ(UnicodeText::isValidUtf8(bytes), valid) << bytes;
}

TEST(UnicodeTextTest, TrimsWhiteSpaceAndLineBreaks) {
    // This trim also removes line breaks (LF, CR, NEL and the line and paragraph separators) along
    // with horizontal spaces.
    EXPECT_EQ(UnicodeText::trimWhitespaceAndNewlines("\u00a0\t\n\u2028word\u3000\u0085\r\u2029"), "word");
    // Vertical tab, form feed and the hair space U+200A are trimmed too.
    EXPECT_EQ(UnicodeText::trimWhitespaceAndNewlines("\v\fa b\u200a"), "a b");
    EXPECT_EQ(UnicodeText::trimWhitespaceAndNewlines("\u2029 \u00a0"), "");
    EXPECT_EQ(UnicodeText::trimWhitespaceAndNewlines("\u200bword"), "\u200bword");  // zero width space is a format character
}

}  // namespace
}  // namespace platform::text
