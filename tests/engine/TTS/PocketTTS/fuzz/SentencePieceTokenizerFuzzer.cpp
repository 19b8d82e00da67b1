#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <cstdint>
#include <string_view>

// The input is a 4-byte little-endian model length, the model file's bytes and
// then the text to encode (the whole input is the model when it is shorter).
// The model parses or fails with a ParseError; encoding never fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t modelLength = input.size();
    if (input.size() >= 4) {
        const std::size_t declared = data[0] | (data[1] << 8) | (data[2] << 16) | (std::size_t{data[3]} << 24);
        modelLength = std::min(declared, input.size() - 4);
    }
    const std::string_view model = input.size() >= 4 ? input.substr(4, modelLength) : input;
    const std::string_view text = input.size() >= 4 ? input.substr(4 + modelLength) : std::string_view();
    try {
        const tessaro::SentencePieceTokenizer tokenizer(model);
        const auto ids = tokenizer.encode(text);
        for (const int id : ids) {
            if (id < 0 || static_cast<std::size_t>(id) >= tokenizer.pieces().size()) __builtin_trap();
        }
    } catch (const tessaro::SentencePieceProto::ParseError&) {
    }
    return 0;
}
