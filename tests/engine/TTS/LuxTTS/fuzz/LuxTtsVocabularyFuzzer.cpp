#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsTokenizer.hpp"

#include <cstdint>
#include <string_view>

// The input read as a vocabulary, which either loads or fails with a tokenizer
// error; a loaded one then maps the input itself as phonemes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto tokenizer = tessaro::LuxTtsTokenizer::fromBytes(bytes, "tokens.txt");
        tokenizer.tokenIds(bytes);
    } catch (const tessaro::LuxTtsError&) {
    }
    return 0;
}
