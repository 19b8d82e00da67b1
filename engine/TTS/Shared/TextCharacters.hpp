#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text units the synthesis front end walks over.
namespace tessaro::TextCharacters {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string wellFormed(std::string_view utf8);

// The first Unicode scalar of well-formed UTF-8 text; U+FFFD for an empty text.
char32_t firstScalar(std::string_view utf8);

// The user-perceived characters (extended grapheme clusters) as they stand in the text.
std::vector<std::string_view> characters(std::string_view utf8);

}  // namespace tessaro::TextCharacters
