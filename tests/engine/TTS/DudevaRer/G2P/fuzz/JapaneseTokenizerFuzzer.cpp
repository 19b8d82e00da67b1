#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t headerSize = 72;

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t index = 4; index-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + index]);
    return value;
}

void setU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t index = 0; index < 4; ++index) bytes[at + index] = static_cast<char>((value >> (8 * index)) & 0xFF);
}

// A private copy of the dictionary compiled by scripts/fuzz (JAPANESE_FUZZ_DICTIONARY).
struct Folder {
    fs::path source;
    fs::path copy;

    Folder() {
        const char* from = std::getenv("JAPANESE_FUZZ_DICTIONARY");
        if (from == nullptr) std::abort();
        source = from;
        copy = fs::temp_directory_path() / ("japanese-tokenizer-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(copy);
        for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
            fs::copy_file(source / name, copy / name, fs::copy_options::overwrite_existing);
        }
    }
};

// The seed's header with its three section sizes fitted to `body`: the seed's
// sizes where the body is long enough, so the look-ups run on it. Empty when
// a section would be empty.
std::string fittedHeader(const std::string& seed, std::size_t body) {
    std::string header = seed.substr(0, headerSize);
    const std::size_t darts = std::min<std::size_t>(u32(header, 24), body / 8 * 8);
    const std::size_t tokens = std::min<std::size_t>(u32(header, 28), (body - darts) / 16 * 16);
    const std::size_t features = body - darts - tokens;
    if (darts == 0 || tokens == 0 || features == 0 || body > 0xFFFFFFFFu) return {};
    setU32(header, 24, static_cast<std::uint32_t>(darts));
    setU32(header, 28, static_cast<std::uint32_t>(tokens));
    setU32(header, 32, static_cast<std::uint32_t>(features));
    return header;
}

}  // namespace

// The first byte picks sys.dic or unk.dic; the rest is that file's body under
// a header made to match. Opening and tokenizing either work or fail with the
// dictionary's error, never anything else.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    static const std::string systemSeed = platform::foundation::FileSystem::readFile(folder.source / "sys.dic");
    static const std::string unknownSeed = platform::foundation::FileSystem::readFile(folder.source / "unk.dic");
    if (size < 2) return 0;
    const bool system = (data[0] & 1) != 0;
    const std::string& seed = system ? systemSeed : unknownSeed;
    const fs::path file = folder.copy / (system ? "sys.dic" : "unk.dic");
    const std::string header = fittedHeader(seed, size - 1);
    if (header.empty()) return 0;
    writeFile(file, header + std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    try {
        const auto dictionary = std::make_shared<const tessaro::JapaneseMecabDictionary>(folder.copy);
        tessaro::JapaneseTokenizer(dictionary).tokenize("東京です。ほかにカナとABC 123、\xFF漢字。");
    } catch (const tessaro::DudevaRerError&) {
    }
    writeFile(file, seed);
    return 0;
}
