#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <cstdint>
#include <string_view>

// Any bytes give a table or a LoadError, as singles and as phrases; a parsed table builds a dictionary.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using tessaro::MandarinPinyinDict;
    MandarinPinyinDict::Singles singles;
    MandarinPinyinDict::Phrases phrases;
    try {
        singles = MandarinPinyinDict::parseSingles(bytes);
    } catch (const MandarinPinyinDict::LoadError&) {
    }
    try {
        phrases = MandarinPinyinDict::parsePhrases(bytes);
    } catch (const MandarinPinyinDict::LoadError&) {
    }
    const MandarinPinyinDict dict(std::move(phrases), std::move(singles));
    if (dict.maxPhraseCharCount() < 1) __builtin_trap();
    return 0;
}
