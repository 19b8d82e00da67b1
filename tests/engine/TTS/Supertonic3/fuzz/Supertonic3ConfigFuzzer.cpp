#include "engine/TTS/Supertonic3/Supertonic3Config.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

// Any tts.json decodes or fails with the decoder's error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tessaro::Supertonic3Config::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
