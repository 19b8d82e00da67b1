#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"

#include <cstdint>
#include <string_view>

// The first byte picks the language (bit 0) and whether a voice cache position
// is given (bit 1, the position then being the second byte); the third byte sets
// maxTokens (1 to 256). The rest is the text. Chunking always yields a chunk,
// and every chunk normalises and encodes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessaro::PocketTtsSynthesizer;
    const auto& tokenizer = tessaro::pocket_tts_steps::characterTokenizer();
    if (size < 3) return 0;
    const auto language = (data[0] & 1) ? tessaro::PocketTtsLanguage::french24L : tessaro::PocketTtsLanguage::english;
    const std::optional<int> position = (data[0] & 2) ? std::optional<int>(data[1]) : std::nullopt;
    const int maxTokens = 1 + data[2];
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    const auto chunks =
        PocketTtsSynthesizer::chunkTextWithMetadata(text, tokenizer, maxTokens, 50, position, language);
    if (chunks.empty()) __builtin_trap();
    for (const auto& chunk : chunks) {
        const auto normalized = PocketTtsSynthesizer::normalizeText(chunk.text, chunk.isMidSentence, language);
        for (const int id : tokenizer.encode(normalized.text)) {
            if (id < 0 || static_cast<std::size_t>(id) >= tokenizer.pieces().size()) __builtin_trap();
        }
    }
    return 0;
}
