#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

// The first byte picks the limit and the language, the rest is the text. Every
// chunk is preprocessed and encoded; the only failure allowed is emptyText.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const tessaro::Supertonic3UnicodeProcessor processor([] {
        std::vector<std::int64_t> indexer(0x3100);
        for (std::size_t scalar = 0; scalar < indexer.size(); ++scalar) indexer[scalar] = static_cast<std::int64_t>(scalar % 251);
        return indexer;
    }());
    const bool cjk = (data[0] & 1) != 0;
    const std::int64_t limit = 1 + (data[0] >> 1);
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const auto& chunk : tessaro::Supertonic3TextChunker::chunk(text, limit)) {
        try {
            processor.encode({chunk}, {cjk ? "ja" : "en"});
        } catch (const tessaro::Supertonic3Error& error) {
            if (error.errorCase() != tessaro::Supertonic3Error::Case::emptyText) throw;
        }
    }
    return 0;
}
