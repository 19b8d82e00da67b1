#include "engine/TTS/SSML/SSMLProcessor.hpp"

#include <cstdint>
#include <string_view>

// Any text, markup or not and valid UTF-8 or not, comes back processed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaro::SSMLProcessor::process(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
