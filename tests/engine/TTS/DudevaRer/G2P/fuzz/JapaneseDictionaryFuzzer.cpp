#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

// A lexicon that passes its check is opened from a file and searched; the
// searches must stay inside the file whatever the trie and tokens hold.
void searchLexicon(const std::string& bytes) {
    static const std::string path = "/tmp/japanese-dictionary-fuzz-" + std::to_string(::getpid()) + ".dic";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const tessaro::JapaneseMecabDictionary::Lexicon lexicon(path);
    const std::string text = "東京都に行った。ABC 123 ｶﾅ\xFF";
    for (std::size_t from = 0; from <= text.size(); ++from) {
        for (const auto& entry : lexicon.entries(text, static_cast<std::int64_t>(from))) {
            lexicon.feature(entry.featureOffset);
        }
    }
    lexicon.entries(std::string_view("KANJI"));
}

}  // namespace

// The first byte picks the check; the rest is the file. Bytes either pass or
// fail with the dictionary's error, never anything else.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0:
            tessaro::JapaneseMecabDictionary::validateLexicon(bytes, "sys.dic");
            searchLexicon(bytes);
            break;
        case 1: tessaro::JapaneseMecabDictionary::validateCharCategories(bytes); break;
        default: tessaro::JapaneseMecabDictionary::validateConnectionMatrix(bytes); break;
        }
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
