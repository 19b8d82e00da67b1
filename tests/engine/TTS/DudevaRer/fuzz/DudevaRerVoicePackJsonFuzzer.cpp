/*
 * Feeds arbitrary bytes to the voice-pack JSON loader and slices any pack it returns, treating the
 * engine's own error and JSON exceptions as expected outcomes.
 */
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerVoicePack.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

// Any bytes give a whole pack or a reader error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto pack = tessaro::DudevaRerVoicePack::loadJson(std::string_view(reinterpret_cast<const char*>(data), size));
        // The input length doubles as the slice argument, so slicing is exercised with varied
        // values.
        pack.slice(static_cast<long long>(size));
    } catch (const tessaro::DudevaRerError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
