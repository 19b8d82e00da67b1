#pragma once

#include <string>
#include <string_view>

namespace tessaro::JapaneseCutlet {

// Half-width katakana runs become full-width (with their sound marks
// composed), and a full-width tilde before a digit becomes a wave dash.
std::string foldingHalfWidthForms(std::string_view text);

// Reads ranges and ASCII digit runs aloud in hiragana, enlarges the small
// katakana of the phonetic-extensions block and applies NFKC.
std::string normalize(std::string_view text);

// One scalar of numeric type decimal; a digit with a combining mark is not one.
bool isDecimalDigit(std::string_view character);

}  // namespace tessaro::JapaneseCutlet
