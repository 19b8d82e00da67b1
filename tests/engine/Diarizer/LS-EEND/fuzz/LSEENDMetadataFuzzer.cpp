// Decodes arbitrary bytes as an LS-EEND "config" entry. Only the decoder's own
// error may come out, and what it accepts must describe buildable buffers.
#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto metadata =
            tessaro::LSEENDMetadata::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        if (metadata.melFrames() < 1 || metadata.headDim() < 1) __builtin_trap();
        if (metadata.nFFT() < metadata.winLength || metadata.nFFT() > std::numeric_limits<std::int32_t>::max()) {
            __builtin_trap();
        }
        if (tessaro::LSEENDMetadata::decode(metadata.encode()) != metadata) __builtin_trap();
    } catch (const tessaro::LSEENDError&) {
    }
    return 0;
}
