#pragma once

#include <string>
#include <string_view>

// Spells the numbers of a Spanish or French text as words before phonemizing:
// integers with or without thousands separators, decimals and percentages, up
// to 999 999 999 999. Pure functions, safe from any thread.
namespace tessaro::RomanceNumberNormalizer {

enum class Language { spanish, french };

// Everything that is not a number is copied through as it stands; ill-formed
// UTF-8 reads as U+FFFD.
std::string normalize(std::string_view text, Language language);

}  // namespace tessaro::RomanceNumberNormalizer
