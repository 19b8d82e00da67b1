#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"

#include <cstdint>
#include <string>

// Any bytes either load as a whole lexicon, which then answers lookups of its
// own keys, or fail with the lexicon's load error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto lexicon =
            tessaro::DudevaRerLexicon::parse(std::string(reinterpret_cast<const char*>(data), size), "es_lexicon_cache.json");
        for (const auto& [word, phonemes] : lexicon.caseSensitive()) {
            if (lexicon.lookup(word) != phonemes) __builtin_trap();
        }
        for (const auto& [word, phonemes] : lexicon.lower()) lexicon.lookup(word);
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
