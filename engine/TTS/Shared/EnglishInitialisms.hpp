#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tessaro::EnglishInitialisms {

// Words, in their exact case, read as letter names before any lexicon is asked.
const std::set<std::string, std::less<>>& letterNameOverrides();

// Two to five ASCII capitals A to Z: a word that may be read letter by letter.
bool isCandidate(std::string_view word);

}  // namespace tessaro::EnglishInitialisms
