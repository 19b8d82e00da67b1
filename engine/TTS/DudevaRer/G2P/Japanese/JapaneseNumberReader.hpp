#pragma once

#include <string>
#include <string_view>

namespace tessaro {

// Reads a run of decimal digits aloud in hiragana: up to nine digits with the
// units じゅう, ひゃく, せん, まん and おく, longer runs digit by digit.
namespace JapaneseNumberReader {

// Commas are ignored; characters that are not digits read as nothing.
std::string hiragana(std::string_view digits);

}  // namespace JapaneseNumberReader
}  // namespace tessaro
