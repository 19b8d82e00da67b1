#pragma once

#include <cstdint>
#include <string>

// English number words for the say-as readings, lower-case, without "and".
namespace tessaro::EnglishNumberWords {

// The CLDR "spellout-numbering" words: "minus five", "one hundred five",
// "one billion one"; from 10^18 on, the numeral with comma separators.
std::string cardinal(std::int64_t value);

// "first", "twenty-second", "one hundredth", "zeroth"; value is at least 0.
std::string ordinal(std::int64_t value);

// Read as a year: "nineteen oh five", "two thousand five", "twenty ten".
std::string year(std::int64_t value);

}  // namespace tessaro::EnglishNumberWords
