/*
 * Checks EmojiProperties::hasEmoji against the Unicode Emoji property, which also covers scalars
 * that are shown as text by default.
 */
#include "platform/text/EmojiProperties.hpp"

#include <gtest/gtest.h>

using platform::text::EmojiProperties;

TEST(EmojiPropertiesTest, EmojiPropertyCoversDigitsAndSigns) {
    // Digits, # and * carry the property because they form keycap emoji sequences, and ©, ® and ☺
    // carry it too.
    for (char32_t scalar : {U'7', U'#', U'*', U'\u00A9', U'\u00AE', U'\U0001F600', U'\u263A'}) {
        EXPECT_TRUE(EmojiProperties::hasEmoji(scalar)) << static_cast<unsigned>(scalar);
    }
    for (char32_t scalar : {U'a', U'-', U' ', U'\u2019'}) {
        EXPECT_FALSE(EmojiProperties::hasEmoji(scalar)) << static_cast<unsigned>(scalar);
    }
}
