/*
 * Counts the tokens the word tokenizer yields that have at least one character, meaning one
 * cluster of scalars, that is not emoji-like and still holds a letter or a decimal digit. A
 * character is emoji-like when any of its scalars is U+20E3, U+FE0F or has emoji presentation. A
 * keycap digit such as 1 followed by U+FE0F and U+20E3 therefore does not make a word.
 */
#include "app/WordCountPolicy.hpp"

#include "platform/text/EmojiProperties.hpp"
#include "platform/text/WordTokenizer.hpp"

#include <algorithm>

namespace quenly {
namespace {

using platform::text::EmojiProperties;

bool isEmojiCluster(const std::u32string& character) {
    return std::any_of(character.begin(), character.end(), [](char32_t scalar) {
        return scalar == U'\u20E3' || scalar == U'\uFE0F' || EmojiProperties::hasEmojiPresentation(scalar);
    });
}

bool isWordBearing(const std::u32string& character) {
    return std::any_of(character.begin(), character.end(), [](char32_t scalar) {
        return EmojiProperties::isAlphabetic(scalar) || EmojiProperties::isDecimalNumber(scalar);
    });
}

bool countsAsWord(const platform::text::WordTokenizer::Token& token) {
    return std::any_of(token.characters.begin(), token.characters.end(),
                       [](const std::u32string& character) { return !isEmojiCluster(character) && isWordBearing(character); });
}

}  // namespace

std::int64_t TranscriptWordCount::count(std::string_view text) {
    if (text.empty()) return 0;
    const auto tokens = platform::text::WordTokenizer::tokens(text);
    return std::count_if(tokens.begin(), tokens.end(), countsAsWord);
}

}  // namespace quenly
