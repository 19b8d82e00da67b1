#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <cstdint>
#include <string_view>

// Any text, well-formed or not, is normalised without failing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessaro::MandarinNumberNormalizer::normalize(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
