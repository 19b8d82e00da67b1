/*
 * Holds the two language-code sets as function-local statics that are built on the first call and
 * then returned by reference.
 */
#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace tessaro::ChatterboxConstants {

const std::set<std::string>& supportedLanguages() {
    static const std::set<std::string> languages{"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                 "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return languages;
}

const std::set<std::string>& unsupportedLanguages() {
    static const std::set<std::string> languages{"zh", "ja", "he", "ko", "ru"};
    return languages;
}

}  // namespace tessaro::ChatterboxConstants
