/*
 * Answers Unicode property questions about one scalar through ICU's character data, one lookup per
 * call.
 */
#include "platform/text/EmojiProperties.hpp"

#include <unicode/uchar.h>

namespace platform::text {
namespace {

// The cast keeps the value; a value past U+10FFFF has none of the binary properties in ICU's
// lookup.
UChar32 icuScalar(char32_t scalar) { return static_cast<UChar32>(scalar); }

}  // namespace

bool EmojiProperties::hasEmojiPresentation(char32_t scalar) {
    return u_hasBinaryProperty(icuScalar(scalar), UCHAR_EMOJI_PRESENTATION);
}

bool EmojiProperties::hasEmoji(char32_t scalar) { return u_hasBinaryProperty(icuScalar(scalar), UCHAR_EMOJI); }

bool EmojiProperties::isAlphabetic(char32_t scalar) { return u_hasBinaryProperty(icuScalar(scalar), UCHAR_ALPHABETIC); }

// General category Nd only: digits such as '7' or '٣' count, while fractions and Roman numerals do
// not.
bool EmojiProperties::isDecimalNumber(char32_t scalar) { return u_charType(icuScalar(scalar)) == U_DECIMAL_DIGIT_NUMBER; }

bool EmojiProperties::isWhiteSpace(char32_t scalar) { return u_hasBinaryProperty(icuScalar(scalar), UCHAR_WHITE_SPACE); }

}  // namespace platform::text
