#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "engine/TTS/Shared/TTSError.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// The input is the whole us_lexicon_cache.json: any file loads or fails as a
// TTSError, and a failure never leaves a table half filled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lexicon-fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    std::ofstream(folder / "us_lexicon_cache.json", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    tessaro::LexiconAssetCache cache;
    try {
        cache.ensureLoaded(folder, {"a", "b", "\xC9\x99"});
    } catch (const tessaro::TTSError&) {
        const auto tables = cache.lexicons();
        if (!tables.word.empty() || !tables.caseSensitive.empty()) std::abort();
    }
    return 0;
}
