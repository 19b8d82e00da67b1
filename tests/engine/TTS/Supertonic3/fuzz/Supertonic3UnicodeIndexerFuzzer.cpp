#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeIndexer.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

// Any unicode_indexer.json decodes or fails with the reader's error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        tessaro::Supertonic3UnicodeIndexer::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
