/*
 * Checks RegexText, which holds text as UTF-16, maps UTF-16 offsets back to UTF-8 byte offsets,
 * and reports grapheme boundaries in UTF-16 units.
 */
#include "platform/text/RegexText.hpp"

#include <gtest/gtest.h>

using platform::text::RegexText;

TEST(RegexTextTest, MapsUtf16OffsetsToUtf8Bytes) {
    const RegexText text(std::string_view("aé😀b"));
    EXPECT_EQ(text.utf16(), u"aé😀b");
    // In "aé😀b", a is 1 byte, é 2 bytes, 😀 4 bytes in two units and b 1 byte. Offset 3, between
    // the emoji's surrogates, maps to the emoji's start at byte 3, and the end offset 5 maps to 8.
    const std::size_t expected[] = {0, 1, 3, 3, 7, 8};
    for (std::size_t offset = 0; offset <= text.utf16().size(); ++offset) {
        EXPECT_EQ(text.utf8Offset(offset), expected[offset]) << offset;
    }
}

TEST(RegexTextTest, Utf16InputMapsToItsUtf8Form) {
    const RegexText text(std::u16string_view(u"é\xD800x"));  // an unpaired surrogate
    // The lone surrogate becomes U+FFFD, which is three UTF-8 bytes. So after the two-byte é,
    // offsets 1, 2 and 3 land at bytes 2, 5 and 6.
    EXPECT_EQ(text.utf16(), u"é\uFFFDx");
    EXPECT_EQ(text.utf8Offset(1), 2u);
    EXPECT_EQ(text.utf8Offset(2), 5u);
    EXPECT_EQ(text.utf8Offset(3), 6u);
}

TEST(RegexTextTest, GraphemeBoundaries) {
    // UTF-16 units: e at 0, U+0301 at 1, > at 2, the emoji at 3 and 4, x at 5, end at 6. Offset 7
    // lies past the end and is not a boundary.
    const RegexText text(std::string_view("e\u0301>😀x"));
    EXPECT_TRUE(text.isGraphemeBoundary(0));
    EXPECT_FALSE(text.isGraphemeBoundary(1));  // between a letter and its combining mark
    EXPECT_TRUE(text.isGraphemeBoundary(2));
    EXPECT_TRUE(text.isGraphemeBoundary(3));
    EXPECT_FALSE(text.isGraphemeBoundary(4));  // inside a surrogate pair
    EXPECT_TRUE(text.isGraphemeBoundary(5));
    EXPECT_TRUE(text.isGraphemeBoundary(6));
    EXPECT_FALSE(text.isGraphemeBoundary(7));
}
