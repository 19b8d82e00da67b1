#pragma once

#include <string>
#include <string_view>
#include <vector>

// Raw French IPA (a citation form, the neural fallback's answer or an elision
// prefix) rewritten into the Kokoro French voice's symbols, with adjustments read
// off the written word. Pure functions, safe from any thread.
namespace tessaro::FrenchPhonology {

// The consonants of the French phoneme alphabet, the glides j and w included.
bool isConsonant(char32_t scalar);

// `word` is the lower-case written form, or "" when there is none.
std::string mapToEspeak(std::string_view ipa, std::string_view word);

// Capture group 1 of every match of `pattern` in `text`; nothing when the pattern
// does not compile.
std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);

}  // namespace tessaro::FrenchPhonology
