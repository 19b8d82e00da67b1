#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

// Any "tokenizer.json" text loads or fails with the tokenizer's or the
// parser's error; a loaded tokenizer encodes any text, the input included.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto tokenizer = tessaro::BpeTokenizer::parse(text);
        tokenizer.encode("Hello World", true);
        tokenizer.encode(text.substr(0, 256), false);
    } catch (const tessaro::BpeTokenizer::Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
