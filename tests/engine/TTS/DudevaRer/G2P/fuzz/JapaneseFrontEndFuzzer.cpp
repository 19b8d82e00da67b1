#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text through the Japanese front end on the small dictionary compiled by
// scripts/fuzz (JAPANESE_FUZZ_DICTIONARY): phonemes, or the front end's own
// error for text without any.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessaro::JapaneseG2P g2p = [] {
        const char* folder = std::getenv("JAPANESE_FUZZ_DICTIONARY");
        if (folder == nullptr) std::abort();
        return tessaro::JapaneseG2P(folder);
    }();
    try {
        g2p.phonemize(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
