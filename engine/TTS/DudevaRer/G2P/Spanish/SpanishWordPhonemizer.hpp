#pragma once

#include <string>
#include <string_view>

// One Spanish word to the phonemes of the Kokoro Spanish voices, stress marks
// directly before the stressed vowel. Allophones that depend on the words around
// it are left to the sentence phonemizer. Pure functions, safe from any thread.
namespace tessaro::SpanishG2P {

enum class Stress { primary, secondary, none };

// Letter rules, syllables, stress by accent or by the word's ending. Never fails;
// a word without a Spanish letter gives the empty string.
std::string phonemizeWord(std::string_view word, Stress stress);

// Letters outside the Spanish alphabet lose their diacritics ("ç" to "c"), or
// vanish when that leaves no Spanish letter.
std::string foldForeign(std::string_view word);

// a e i o u, the accented vowels and ü.
bool isVowelLetter(char32_t letter);

}  // namespace tessaro::SpanishG2P
