#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Any vocabulary text gives a tokenizer or a load error; a tokenizer frames every sentence
// in exactly maxLength ids with one position per kept character.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const tessaro::MandarinBertTokenizer tokenizer(tessaro::MandarinBertTokenizer::parseVocab(text));
        const std::vector<std::string> sentence{"行", "[CLS]", "", "e\xCC\x81", "x"};
        for (const std::int64_t maxLength : {2, 4, 8}) {
            const auto encoded = tokenizer.encode(sentence, maxLength);
            const auto length = static_cast<std::size_t>(maxLength);
            if (encoded.inputIds.size() != length || encoded.attentionMask.size() != length ||
                encoded.tokenTypeIds.size() != length || encoded.tokenPositionForChar.size() != std::min<std::size_t>(5, length - 2)) {
                __builtin_trap();
            }
        }
    } catch (const tessaro::MandarinBertTokenizer::LoadError&) {
    }
    return 0;
}
