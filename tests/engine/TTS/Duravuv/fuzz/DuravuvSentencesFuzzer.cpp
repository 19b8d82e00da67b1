/*
 * Splits arbitrary bytes with DuravuvManager::sentences and aborts, which the fuzzer reports, on
 * any sentence that is empty, starts or ends with a space or tab, or holds a newline.
 */
#include "engine/TTS/Duravuv/DuravuvManager.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes split into trimmed, non-empty sentences without line breaks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& sentence : tessaro::DuravuvManager::sentences(text)) {
        // The emptiness test comes first because front() and back() on an empty string are
        // undefined.
        const bool padded = !sentence.empty() && (std::string_view(" \t").find(sentence.front()) != std::string_view::npos ||
                            std::string_view(" \t").find(sentence.back()) != std::string_view::npos);
        if (sentence.empty() || padded || sentence.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
