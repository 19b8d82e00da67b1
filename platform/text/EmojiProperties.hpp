#pragma once

namespace platform::text {

// The Unicode character properties that decide what counts as a word and what as an emoji.
class EmojiProperties {
public:
    static bool hasEmojiPresentation(char32_t scalar);
    // The Emoji property, which also holds for the ASCII digits, "#", "*", "©" and "®".
    static bool hasEmoji(char32_t scalar);
    static bool isAlphabetic(char32_t scalar);
    // General category Nd.
    static bool isDecimalNumber(char32_t scalar);
    // The White_Space property.
    static bool isWhiteSpace(char32_t scalar);
};

}  // namespace platform::text
