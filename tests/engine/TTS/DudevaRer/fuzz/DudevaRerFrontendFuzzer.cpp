/*
 * Runs fuzz text through the front end of one of five Kokoro variants, chosen by the first byte,
 * then chunks the phonemes and encodes each chunk with that store's vocabulary. A private
 * temporary root is set up once. It holds complete legacy repositories for the English, Mandarin
 * and Japanese folders plus the shared G2P files, with offline mode on. Only DudevaRerError is
 * caught, so any other exception ends the run.
 */
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/support/DudevaRerScriptedModels.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/KokoroStageProgram.hpp"
#include "tests/support/MandarinDictionaryFiles.hpp"
#include "tests/support/MultilingualG2PScriptedModels.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Any text through the front end of the Kokoro variant its first byte picks,
// then the chunker and the vocabulary, as a synthesis takes it: small tables,
// the scripted stage and G2P models, everything offline in a private cache.
// The Japanese dictionary comes from scripts/fuzz (JAPANESE_FUZZ_DICTIONARY).
namespace {

namespace fs = std::filesystem;
using tessaro::DudevaRerVariant;

// Symbol-to-id table written as vocab.json into each of the three repositories.
constexpr const char* vocab =
    R"({" ": 1, ",": 2, ".": 3, "!": 4, "?": 5, "T": 6, "a": 7, "b": 8, "k": 9, "l": 10, "o": 11, "h": 12,
        "ə": 13, "ð": 14, "ɛ": 15, "ˈ": 16, "ɑ": 17, "ʃ": 18, "ㄋ": 19, "ㄧ": 20, "3": 21})";

// Creates the parent folders first, since writes go to nested paths such as g2p/pinyin_single.bin.
void write(const fs::path& file, const std::string& bytes) {
    platform::foundation::FileSystem::createPrivateDirectories(file.parent_path());
    platform::foundation::FileSystem::writeFileAtomically(file, bytes);
}

// A legacy repository folder the store finds complete, so it loads without a request.
void writeRepository(const fs::path& folder, const std::string& defaultVoice) {
    testsupport::dudevarer::loadChain(folder, {});
    // Every one of the seven stage bundles gets a model program.
    for (const char* stage : {"albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail"}) {
        write(folder / testsupport::dudevarer::bundleName(stage) / "model.mil", testsupport::kokoro::stageProgram(true));
    }
    write(folder / "vocab.json", vocab);
    // The default voice is a zero-filled file of fixed size; its path may include a voices
    // subfolder, which write creates.
    write(folder / defaultVoice, std::string(522240, '\0'));
}

void writeFrontEnds(const fs::path& models, const fs::path& shared) {
    const auto english = models / "kokoro-82m-coreml/ANE";
    writeRepository(english, "af_heart.bin");
    write(english / "ef_dora.bin", std::string(522240, '\0'));
    write(english / "ff_siwis.bin", std::string(522240, '\0'));
    const auto mandarin = models / "kokoro-82m-coreml/ANE-zh";
    writeRepository(mandarin, "voices/zf_001.bin");
    write(mandarin / "g2pw/g2pw.mlmodelc/coremldata.bin", "absent");
    write(mandarin / "g2pw/g2pw.mlmodelc/model.mil", testsupport::kokoro::stageProgram(false));
    write(mandarin / "g2p/pinyin_single.bin",
          testsupport::pinyinSinglesFile({{0x4F60, {"n\u01d0"}}, {0x597D, {"h\u01ceo", "h\u00e0o"}}, {0x4E00, {"y\u012b"}}}));
    write(mandarin / "g2p/pinyin_phrases.bin", testsupport::pinyinPhrasesFile({{"\u4f60\u597d", {"n\u00ed", "h\u01ceo"}}}));
    const auto japanese = models / "kokoro-82m-coreml/ANE-ja";
    writeRepository(japanese, "voices/jf_alpha.bin");
    // Without JAPANESE_FUZZ_DICTIONARY the Japanese folder cannot be filled, so setup aborts
    // instead of fuzzing with a partial tree.
    const char* dictionary = std::getenv("JAPANESE_FUZZ_DICTIONARY");
    if (dictionary == nullptr) std::abort();
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        fs::create_directories(japanese / "g2p");
        fs::copy_file(fs::path(dictionary) / name, japanese / "g2p" / name, fs::copy_options::overwrite_existing);
    }
    // Shared G2P files: the scripted bundles with echo on, a small grapheme and phoneme id map,
    // and three lexicon caches.
    testsupport::writeG2PScriptedBundles(shared, {.echo = true});
    write(shared / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4, "b": 5, "c": 6},
        "id_to_phoneme": {"4": "ɑ", "5": "b", "6": "k", "1": "BOS", "2": "EOS", "3": "UNK", "0": "PAD"}})");
    write(shared / "us_lexicon_cache.json", R"({"lower": {"hello": ["h", "ə", "l", "o"], "the": ["ð", "ə"]}})");
    write(shared / "es_lexicon_cache.json", R"({"lower": {"y": ["i"]}})");
    write(shared / "fr_lexicon_cache.json", R"({"lower": {"le": ["l", "ə"]}})");
    testsupport::writeMultilingualG2PScriptedBundles(shared);
    // Fills any file the multilingual bundles lack with a one-byte placeholder and leaves files
    // already written untouched.
    for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
        for (const char* file : {"model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"}) {
            if (!fs::exists(shared / bundle / file)) write(shared / bundle / file, "x");
        }
    }
}

// The manager is given the same store the harness later asks for the vocabulary.
struct Speaker {
    std::shared_ptr<tessaro::DudevaRerModelStore> store;
    std::unique_ptr<tessaro::DudevaRerManager> manager;
};

// Built on the first call and kept for the life of the process, so setup runs once per fuzzing
// process rather than once per input.
std::array<Speaker, 5>& speakers() {
    static std::array<Speaker, 5> all = [] {
        std::string pattern = (fs::temp_directory_path() / "kokoro-fuzz.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder; a failure aborts setup.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const fs::path root = pattern;
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::unsetenv("CI");
        // HOME and XDG_CACHE_HOME point into the root, and offline mode is on before any store
        // exists; the shared folder written next lies under that cache root.
        tessaro::HFClient::setOfflineMode(true);
        writeFrontEnds(root / "models", root / "cache/tessaro/Models/kokoro");
        std::array<Speaker, 5> made;
        // One speaker for each entry of allDudevaRerVariants, in order, so byte % 5 indexes that
        // list.
        for (std::size_t index = 0; index < made.size(); ++index) {
            const auto variant = tessaro::allDudevaRerVariants[index];
            made[index].store = std::make_shared<tessaro::DudevaRerModelStore>(
                root / "models", tessaro::DudevaRerComputeUnits::cpuOnly, variant, tessaro::DudevaRerVersion::legacy);
            made[index].store->loadIfNeeded();
            made[index].manager = std::make_unique<tessaro::DudevaRerManager>(
                variant, std::nullopt, std::nullopt, tessaro::DudevaRerComputeUnits::cpuOnly, made[index].store);
        }
        return made;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte and is skipped.
    if (size == 0) return 0;
    // The first byte mod 5 picks the speaker, e.g. byte 7 selects index 2; the remaining bytes are
    // the text.
    const Speaker& speaker = speakers()[data[0] % 5];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const auto frontend = speaker.manager->resolveFrontend(text);
        const auto vocabulary = speaker.store->vocabulary();
        // The phonemes are chunked with a limit of 510 at the default boundary punctuation, as a
        // synthesis takes them.
        for (const auto& chunk : tessaro::PhonemeChunker::chunk(
                 frontend.phonemes, 510, tessaro::PhonemeChunker::defaultBoundaryPunctuation(), true)) {
            vocabulary.encode(chunk);
        }
    } catch (const tessaro::DudevaRerError&) {
        // Text that gives no phonemes.
    }
    return 0;
}
