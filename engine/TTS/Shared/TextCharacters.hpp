#pragma once

#include "platform/text/UnicodeText.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text units the synthesis front end walks over.
namespace tessaro::TextCharacters {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string wellFormed(std::string_view utf8);

// The first Unicode scalar of well-formed UTF-8 text; U+FFFD for an empty text.
char32_t firstScalar(std::string_view utf8);

// The scalar of a character that is exactly one Unicode scalar; nothing otherwise.
std::optional<char32_t> singleScalar(std::string_view character);

namespace detail {

inline bool isAscii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// Two ASCII characters always have a character boundary between them, except
// CR LF. Elsewhere a combining mark or the like may join what comes before.
inline bool isAsciiBoundary(std::string_view utf8, std::size_t offset) {
    return isAscii(utf8[offset - 1]) && isAscii(utf8[offset]) && !(utf8[offset - 1] == '\r' && utf8[offset] == '\n');
}

}  // namespace detail

// Whether every byte is ASCII: such text is its own lower case and normal form.
inline bool isAscii(std::string_view utf8) {
    for (const char byte : utf8)
        if (!detail::isAscii(byte)) return false;
    return true;
}

// Visits the user-perceived characters (extended grapheme clusters) as they stand
// in the text, in order. Runs of ASCII are split without asking ICU.
template <typename Visit>
void forEachCharacter(std::string_view utf8, Visit&& visit) {
    std::size_t start = 0;
    while (start < utf8.size()) {
        std::size_t end = start + 1;
        while (end < utf8.size() && !detail::isAsciiBoundary(utf8, end)) ++end;
        if (end - start == 1) {
            visit(utf8.substr(start, 1));
        } else {
            // Both ends are boundaries, so the stretch between them splits as it would in the whole text.
            const auto stretch = utf8.substr(start, end - start);
            const auto boundaries = platform::text::UnicodeText::graphemeBoundaries(stretch);
            for (std::size_t index = 1; index < boundaries.size(); ++index) {
                visit(stretch.substr(boundaries[index - 1], boundaries[index] - boundaries[index - 1]));
            }
        }
        start = end;
    }
}

std::vector<std::string_view> characters(std::string_view utf8);

}  // namespace tessaro::TextCharacters
