#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Any text gives a lexicon or an input-processing error; a parsed lexicon finds each of its words.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto lexicon = tessaro::MandarinCustomLexicon::parse(text);
        for (const auto& [word, tokens] : lexicon.entries()) {
            const std::vector<std::string> characters{word};
            if (!lexicon.longestMatch(characters, 0)) __builtin_trap();
        }
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
