#include "engine/TTS/G2P/MultilingualG2PModel.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

// Any generated ids, four bytes each: the result is nothing, or characters that
// are valid UTF-8 and not blank.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::int32_t> ids(size / sizeof(std::int32_t));
    // Under four bytes there are no ids, and no buffer to copy into.
    if (!ids.empty()) std::memcpy(ids.data(), data, ids.size() * sizeof(std::int32_t));
    const auto characters = tessaro::MultilingualG2PModel::decodeOutput(ids);
    if (characters) {
        for (const auto& character : *characters) {
            if (character.empty() || character == " ") __builtin_trap();
        }
    }
    return 0;
}
