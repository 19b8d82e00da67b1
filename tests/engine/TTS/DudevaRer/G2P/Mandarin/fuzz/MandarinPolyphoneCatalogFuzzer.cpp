#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <cstdint>
#include <string_view>

// Any text gives a catalog or a malformed-line error; every candidate of a catalog names a label.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const tessaro::MandarinPolyphoneCatalog catalog(text);
        for (const auto& character : catalog.chars()) {
            const auto candidates = catalog.candidates(character);
            if (!candidates || candidates->empty()) __builtin_trap();
            for (const auto label : *candidates) {
                if (!catalog.bopomofoDigitForm(label)) __builtin_trap();
            }
        }
    } catch (const tessaro::MandarinPolyphoneCatalog::LoadError&) {
    }
    return 0;
}
