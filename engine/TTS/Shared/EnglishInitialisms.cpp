#include "engine/TTS/Shared/EnglishInitialisms.hpp"

#include <algorithm>

namespace tessaro::EnglishInitialisms {

const std::set<std::string, std::less<>>& letterNameOverrides() {
    static const std::set<std::string, std::less<>> overrides{"AI", "US"};
    return overrides;
}

bool isCandidate(std::string_view word) {
    // ASCII capitals are one byte and one character each, so bytes count characters here.
    return word.size() >= 2 && word.size() <= 5 && std::ranges::all_of(word, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace tessaro::EnglishInitialisms
