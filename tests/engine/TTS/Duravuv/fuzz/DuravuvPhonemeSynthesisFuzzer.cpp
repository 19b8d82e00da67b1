/*
 * Feeds arbitrary bytes as phoneme text through chunking, vocabulary encoding and synthesis with
 * scripted text and acoustic models. It aborts when a chunk yields no samples, or a count that is
 * not a multiple of 600. The models and a five-symbol vocabulary are built on the first input and
 * reused by every later run. Only DuravuvError and DudevaRerError are caught, so any other
 * exception, like an abort, is reported by the fuzzer.
 */
#include "engine/TTS/DudevaRer/Assets/DudevaRerVocab.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/Duravuv/DuravuvConstants.hpp"
#include "engine/TTS/Duravuv/DuravuvError.hpp"
#include "engine/TTS/Duravuv/Pipeline/DuravuvSynthesizer.hpp"
#include "engine/TTS/Shared/PhonemeChunker.hpp"
#include "tests/support/DuravuvScriptedModels.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

struct Models {
    std::shared_ptr<platform::ml::MLModel> text;
    std::shared_ptr<platform::ml::MLModel> acoustic;
    tessaro::DudevaRerVocab vocab;
};

const Models& models() {
    // The static local is initialised once, so the bundles are written and loaded on the first
    // input only. The vocabulary maps "a", "b", space, "." and "ə" to ids 1 to 5.
    static const Models loaded = [] {
        const auto folder = std::filesystem::temp_directory_path() / "duravuv-fuzz-models";
        testsupport::duravuv::writeModels(folder, {.durations = {0.6f, 1.5f}});
        Models result{platform::ml::MLModel::load(folder / "DuravuvText.mlmodelc"),
                      platform::ml::MLModel::load(folder / "DuravuvAcoustic.mlmodelc"), {}};
        result.vocab = tessaro::DudevaRerVocab::parse(R"({"a": 1, "b": 2, " ": 3, ".": 4, "ə": 5})", "vocab.json");
        return result;
    }();
    return loaded;
}

}  // namespace

// Any phoneme text: the manager's chunk loop gives audio of 600 samples per frame
// or a Duravuv or Kokoro error, never anything else.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view phonemes(reinterpret_cast<const char*>(data), size);
    const auto& loaded = models();
    try {
        const auto chunks = tessaro::PhonemeChunker::chunk(phonemes, tessaro::DuravuvConstants::maxPhonemeLength,
                                                           tessaro::PhonemeChunker::defaultBoundaryPunctuation(), true);
        for (std::size_t index = 0; index < chunks.size(); ++index) {
            const auto ids = loaded.vocab.encode(chunks[index]);
            // Chunks that encode to fewer than three ids are skipped without synthesis.
            if (ids.size() < 3) continue;
            const auto samples =
                tessaro::DuravuvSynthesizer::synthesize(ids, 1.0f, index, *loaded.text, *loaded.acoustic);
            if (samples.empty() || samples.size() % 600 != 0) std::abort();
        }
    } catch (const tessaro::DuravuvError&) {
    } catch (const tessaro::DudevaRerError&) {
    }
    return 0;
}
