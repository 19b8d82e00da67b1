#include "app/BackgroundSounds.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Decode, class Encode>
void roundTrip(std::string_view text, Decode decode, Encode encode) {
    try {
        const auto value = decode(text);
        // Whatever reads must write back to the same value.
        if (!(decode(encode(value)) == value)) std::abort();
    } catch (const quenly::SoundDecodingError&) {
    }
}

}  // namespace

// Any bytes decode as a catalog, a pack record and a selection, or fail with
// one decoding error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip(text, quenly::decodeSoundPackCatalog, quenly::encodeSoundPackCatalog);
    roundTrip(text, quenly::decodeSoundPack, quenly::encodeSoundPack);
    roundTrip(text, quenly::decodeSoundSelection, quenly::encodeSoundSelection);
    (void)quenly::SoundSelection::fromStorageKey(text);
    return 0;
}
