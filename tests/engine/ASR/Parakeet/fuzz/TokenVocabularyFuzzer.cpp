#include "engine/ASR/Parakeet/TokenVocabulary.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text gives a vocabulary or none; only the CTC reader may throw, and
// only the parser's error. A document both readers accept as an object gives
// both the same ids.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto either = tessaro::parseArrayOrIdObjectVocabulary(text);
    try {
        const auto object = tessaro::parseIdObjectVocabulary(text);
        if (object && object != either) std::abort();
    } catch (const nlohmann::json::exception&) {
        if (either) std::abort();
    }
    return 0;
}
