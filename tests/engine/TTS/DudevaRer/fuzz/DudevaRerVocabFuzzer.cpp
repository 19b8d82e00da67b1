#include "engine/TTS/DudevaRer/Assets/DudevaRerVocab.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

// Any bytes give a vocabulary or a reader error; a parsed vocabulary encodes its own symbols.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto vocab = tessaro::DudevaRerVocab::parse(bytes, "vocab.json");
        for (const auto& [symbol, id] : vocab.map) vocab.encode(symbol);
    } catch (const tessaro::DudevaRerError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
