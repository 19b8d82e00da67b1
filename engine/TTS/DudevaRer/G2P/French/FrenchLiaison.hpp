#pragma once

#include <string>
#include <string_view>

// French liaison: a word's silent final consonant heard before a word that opens
// with a vowel sound. Pure functions, safe from any thread.
namespace tessaro::FrenchPhonology {

// The phonemes with the linking consonant added or changed, or as they were.
std::string applyLiaison(std::string_view word, std::string_view phonemes);

// The first sound, stress marks aside, is a vowel or the glide w or j.
bool startsWithVowel(std::string_view phonemes);

}  // namespace tessaro::FrenchPhonology
