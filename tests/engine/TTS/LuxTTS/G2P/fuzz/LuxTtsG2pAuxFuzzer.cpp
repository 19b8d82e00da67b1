#include "engine/TTS/LuxTTS/G2P/LuxTtsG2pData.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

// Any bytes as the aux file: the only failures allowed are a wrong shape and the
// JSON parser's syntax errors (a number beyond the double range among them).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tessaro::LuxTtsG2pData::readAux(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tessaro::LuxTtsError&) {
    } catch (const nlohmann::json::parse_error&) {
    }
    return 0;
}
