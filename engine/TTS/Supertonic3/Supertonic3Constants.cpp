/*
 * Answers language questions: a set of the two CJK codes built on first use, and a linear search
 * of availableLanguages.
 */
#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"

#include <algorithm>

namespace tessaro::Supertonic3Constants {

const std::set<std::string, std::less<>>& cjkLanguages() {
    static const std::set<std::string, std::less<>> languages{"ko", "ja"};
    return languages;
}

bool isAvailableLanguage(std::string_view code) {
    return std::find(availableLanguages.begin(), availableLanguages.end(), code) != availableLanguages.end();
}

}  // namespace tessaro::Supertonic3Constants
