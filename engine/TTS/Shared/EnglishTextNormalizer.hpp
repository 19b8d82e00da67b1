#pragma once

#include <string>
#include <string_view>
#include <vector>

// Rewrites the English forms a lexicon cannot read (roman list markers, clock
// times, decades, decimals, ordinals, digit strings, years, numbers) as words.
// Pure functions over patterns compiled once; safe from any thread.
namespace tessaro::EnglishTextNormalizer {

// The roman pass, then the numeric pass. Text no pattern matches comes back as it was.
std::string normalize(std::string_view text);

// The roman list markers of the text with a value above 0: parenthesised ones
// first, then enumerators, each in order and as written.
std::vector<std::string> romanEnumeratorMatches(std::string_view text);

// Spells the roman markers; in a list every marker is read, otherwise only the
// self-evident lower-case ones.
std::string spellRomanEnumerators(std::string_view text, bool isList);

// The seven numeric passes, each over the previous one's output.
std::string spellNumericForms(std::string_view text);

}  // namespace tessaro::EnglishTextNormalizer
