/*
 * Checks UnicodeScalar's category and property tests on single scalars. It then checks a few
 * UnicodeText functions on whole strings: grapheme boundaries as UTF-8 byte offsets, diacritic
 * detection and full uppercasing.
 */
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(UnicodeScalarTest, Categories) {
    EXPECT_TRUE(UnicodeScalar::isControlOrFormat(U'\t'));
    // U+FEFF, a format character, counts alongside control characters such as tab.
    EXPECT_TRUE(UnicodeScalar::isControlOrFormat(0xFEFF));
    EXPECT_FALSE(UnicodeScalar::isControlOrFormat(U'a'));
    EXPECT_TRUE(UnicodeScalar::isDecimalDigit(U'7'));
    // ½ (U+00BD) has a numeric type but is no decimal digit, and isAlphanumeric still accepts it.
    EXPECT_FALSE(UnicodeScalar::isDecimalDigit(0x00BD));
    EXPECT_TRUE(UnicodeScalar::hasNumericType(0x00BD));
    // U+0301 is a combining mark: isLetterOrMark accepts it, while isLetter below refuses it.
    EXPECT_TRUE(UnicodeScalar::isLetterOrMark(0x0301));
    EXPECT_TRUE(UnicodeScalar::isAlphanumeric(0x00BD));
    EXPECT_FALSE(UnicodeScalar::isAlphanumeric(U'&'));
    // U+3000 is the ideographic space, and U+0085 (next line) counts as white space.
    EXPECT_TRUE(UnicodeScalar::isSpaceSeparator(0x3000));
    EXPECT_TRUE(UnicodeScalar::isMathOrCurrencySymbol(U'$'));
    EXPECT_FALSE(UnicodeScalar::isMathOrCurrencySymbol(U'!'));
    EXPECT_TRUE(UnicodeScalar::isWhiteSpace(0x0085));
    EXPECT_TRUE(UnicodeScalar::isLowercase(0x00DF));
    EXPECT_TRUE(UnicodeScalar::isLowercase(U'a'));
    EXPECT_FALSE(UnicodeScalar::isLowercase(U'A'));
    // U+597D is a CJK letter with no case, so it is neither lower nor upper case.
    EXPECT_FALSE(UnicodeScalar::isLowercase(0x597D));
    EXPECT_TRUE(UnicodeScalar::isLetter(0x00C9));
    EXPECT_TRUE(UnicodeScalar::isLetter(0x597D));
    EXPECT_FALSE(UnicodeScalar::isLetter(0x0301));
    EXPECT_FALSE(UnicodeScalar::isLetter(U'3'));
    EXPECT_TRUE(UnicodeScalar::isUppercase(U'J'));
    EXPECT_TRUE(UnicodeScalar::isUppercase(0x00C9));
    EXPECT_TRUE(UnicodeScalar::isUppercase(0x2160));  // Ⅰ: Nl, yet upper case
    EXPECT_FALSE(UnicodeScalar::isUppercase(U'j'));
    EXPECT_FALSE(UnicodeScalar::isUppercase(0x597D));
    EXPECT_FALSE(UnicodeScalar::isUppercase(U'1'));
    // U+2029, the paragraph separator, is a newline, and a tab is not.
    EXPECT_TRUE(UnicodeScalar::isNewline(0x2029));
    EXPECT_FALSE(UnicodeScalar::isNewline(U'\t'));
    EXPECT_TRUE(UnicodeScalar::isDiacritic(0x0301));
    EXPECT_TRUE(UnicodeScalar::isDiacritic(0x0327));
    // The caret has the Unicode Diacritic property even though it is a plain ASCII character.
    EXPECT_TRUE(UnicodeScalar::isDiacritic(U'^'));
    EXPECT_FALSE(UnicodeScalar::isDiacritic(U'e'));
}

TEST(UnicodeScalarTest, TextServicesItRelatesTo) {
    // The bytes are a 0, e 1, U+0301 2 and 3, CR 4, LF 5, b 6, end 7. The e with its mark forms
    // one cluster, and CR LF forms another.
    EXPECT_EQ(UnicodeText::graphemeBoundaries("ae\xCC\x81\r\nb"), (std::vector<std::size_t>{0, 1, 4, 6, 7}));
    // Each ill-formed byte is its own cluster.
    EXPECT_EQ(UnicodeText::graphemeBoundaries("\xFF\xFEx"), (std::vector<std::size_t>{0, 1, 2, 3}));
    // An empty text still has the boundary 0.
    EXPECT_EQ(UnicodeText::graphemeBoundaries(""), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(UnicodeText::hasDiacritics("Caf\xC3\xA9"));
    EXPECT_FALSE(UnicodeText::hasDiacritics("Cafe"));
    // Full uppercasing turns ß (C3 9F) into two letters.
    EXPECT_EQ(UnicodeText::uppercased("\xC3\x9F"), "SS");
}

}  // namespace
}  // namespace platform::text
