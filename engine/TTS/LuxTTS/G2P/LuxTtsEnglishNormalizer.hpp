#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Rewrites English text for the LuxTTS phonemizer: ASCII punctuation, expanded
// abbreviations and numbers as words. Pure functions over tables and patterns
// compiled once; safe from any thread.
namespace tessaro::LuxTtsEnglishNormalizer {

// Full-width and typographic punctuation to ASCII; the ellipsis forms to "…".
std::string mapPunctuations(std::string_view text);

// Whole-word abbreviations in any case become lower-case words; a following
// period stays.
std::string expandAbbreviations(std::string_view text);

// Comma numbers, pounds, dollars, fractions, decimals, percentages, ordinals and
// the remaining digit runs, each rule over the previous one's result.
std::string normalizeNumbers(std::string_view text);

// "one thousand, five"; the smallest value reads "minus " and the words of 2^63.
std::string cardinalWords(std::int64_t value);

// The ordinal of the token's leading digits ("21st" reads "twenty-first"); the
// token unchanged when they are missing or beyond 64 bits.
std::string ordinalWords(std::string_view token);

// Cardinal words to ordinal words: the last word after a space or hyphen changes.
std::string ordinalize(std::string_view words);

}  // namespace tessaro::LuxTtsEnglishNormalizer
