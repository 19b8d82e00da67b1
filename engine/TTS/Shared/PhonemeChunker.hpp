#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::PhonemeChunker {

// ",", ".", ";", ":", "!", "?", "…" and "—".
const std::set<std::string, std::less<>>& defaultBoundaryPunctuation();

// Cuts UTF-8 text into trimmed, non-empty chunks of at most maxLength units each
// (counted before trimming), preferring to cut after white space or after a
// member of boundaryPunctuation. A unit is a Unicode scalar when
// countsUnicodeScalars holds, else a user-perceived character. Invalid UTF-8
// reads as U+FFFD. Throws std::invalid_argument when maxLength is below 1.
std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::set<std::string, std::less<>>& boundaryPunctuation,
                               bool countsUnicodeScalars);

}  // namespace tessaro::PhonemeChunker
