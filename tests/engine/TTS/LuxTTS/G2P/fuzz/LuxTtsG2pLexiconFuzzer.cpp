#include "engine/TTS/LuxTTS/G2P/LuxTtsG2pData.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "platform/foundation/RawDeflate.hpp"

#include <cstdint>
#include <string_view>

// A first byte of 0 has the rest compressed first, so the row reader sees any
// text; otherwise the bytes go to the decompressor as they are. The only
// failure allowed is the reader's own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (!bytes.empty() && bytes.front() == '\0') {
            tessaro::LuxTtsG2pData::readLexicon(platform::foundation::RawDeflate::compress(bytes.substr(1)));
        } else {
            tessaro::LuxTtsG2pData::readLexicon(bytes);
        }
    } catch (const tessaro::LuxTtsError&) {
    }
    return 0;
}
