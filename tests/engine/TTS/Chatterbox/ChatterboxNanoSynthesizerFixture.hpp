/*
 * Shared state is all static: the standard set is written and loaded once into a folder that lives
 * as long as the process. Variants and custom voices are copies of it with some parts replaced, so
 * tests never change the set others read. run builds a fresh synthesizer per call with seed 42,
 * and the scripted models record each flow and vocoder call. afterDraws can therefore rebuild the
 * generator at any point of a run, and flowSpeech reads back what the flow received. The fixture
 * resets the script before and after each test.
 */
#pragma once

#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "tests/support/ChatterboxScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// What the Nano synthesizer suites share: the scripted standard model set,
// loaded once per executable, its variants, and runs with chosen sampling.
namespace tessaro::chatterbox_nano_test {

namespace cb = testsupport::chatterbox;
using Scripted = cb::ChatterboxScriptedModels;
using Ids = std::vector<std::int64_t>;
using Models = std::shared_ptr<const ChatterboxNanoModels>;

// Must match the seed run uses, or afterDraws would not replay a run's generator.
inline constexpr std::uint64_t seed = 42;
inline constexpr std::int64_t hidden = 768;
inline constexpr std::int64_t conditioning = cb::nano::conditioningRows;

// Defaults equal the Nano sampling constants.
struct Sampling {
    float temperature = 0.8F;
    std::int64_t topK = 1000;
    float topP = 0.95F;
    float repetitionPenalty = 1.2F;
};
// Always the best logit, nothing penalised.
inline const Sampling greedy{1.0F, 1, 1.0F, 1.0F};

// The 40-token voice's standard set.
inline const ChatterboxNanoModels& standardModels() {
    // Static so the folder outlives the models loaded from it; the lambda runs only on first use.
    static testsupport::TemporaryFolder folder;
    static const auto models = [] {
        const auto repoDir = folder / "chatterbox-nano";
        cb::nano::writeModels(repoDir, false);
        cb::nano::writeAuxFiles(repoDir, 40);
        return std::make_shared<const ChatterboxNanoModels>(
            ChatterboxNanoModels::load(folder.path(), ChatterboxNanoOutputCapacity::standard, {}));
    }();
    return *models;
}

// The standard set with the models of other options or capacity (same tables, voice and tokenizer).
inline std::shared_ptr<ChatterboxNanoModels> variant(const cb::ModelOptions& options, bool extended = false) {
    // The folder name encodes the key, the capacity (s or x) and every option, so each combination
    // is written once and reused across tests.
    static testsupport::TemporaryFolder folder;
    auto models = std::make_shared<ChatterboxNanoModels>(standardModels());
    const auto dir = folder / (std::to_string(options.key) + (extended ? "x" : "s")) /
                     ("m" + options.missing + "-s" + options.shortOutput + "-" + options.outputType + "-" +
                      std::to_string(options.audioLength));
    if (!std::filesystem::exists(dir)) cb::nano::writeModels(dir, extended, options);
    // Models are matched by file-name prefix, and any file that is not prefill, decode or flow is
    // taken as the vocoder.
    for (const auto& [file, function] : cb::nano::modelFunctions(extended, options)) {
        auto model = platform::ml::MLModel::load(dir / file);
        if (file.starts_with("T3Nano-Prefill")) models->prefill = model;
        else if (file.starts_with("T3Nano-Decode")) models->decode = model;
        else if (file.starts_with("FlowMean")) models->flow = model;
        else models->vocoder = model;
    }
    models->capacity = extended ? ChatterboxNanoOutputCapacity::extended : ChatterboxNanoOutputCapacity::standard;
    return models;
}

// The standard set with a voice of `promptTokens` tokens in the test files' pattern.
inline Models withPromptTokens(std::int64_t promptTokens) {
    // Copies the standard set and rebuilds its voice at two feature rows of 80 values per token:
    // 150 tokens give 300 rows and 24,000 values.
    auto models = std::make_shared<ChatterboxNanoModels>(standardModels());
    auto& voice = models->voice;
    voice.promptTokens.resize(static_cast<std::size_t>(promptTokens));
    for (std::int64_t i = 0; i < promptTokens; ++i) voice.promptTokens[static_cast<std::size_t>(i)] = cb::promptToken(i);
    voice.promptFeat.rows = 2 * promptTokens;
    voice.promptFeat.values.resize(static_cast<std::size_t>(2 * promptTokens * 80));
    for (std::size_t i = 0; i < voice.promptFeat.values.size(); ++i) {
        voice.promptFeat.values[i] = cb::promptFeatValue(static_cast<std::int64_t>(i));
    }
    return models;
}

class ChatterboxNanoSynthesizerFixture : public ::testing::Test {
public:
    ChatterboxNanoSynthesizerFixture() { Scripted::reset(); }
    ~ChatterboxNanoSynthesizerFixture() override { Scripted::reset(); }

    // Non-owning pointer with a no-op deleter, so the static set is shared without being copied or
    // freed.
    static Models shared() { return Models(&standardModels(), [](const ChatterboxNanoModels*) {}); }

    // A new synthesizer each call, so runs share no state beyond the models.
    static ChatterboxNanoSynthesizer::Result run(const Models& models, const std::string& text, const Sampling& s = {},
                                                 std::uint64_t withSeed = seed) {
        return ChatterboxNanoSynthesizer(models).synthesize(text, s.temperature, s.topK, s.topP, s.repetitionPenalty,
                                                            withSeed);
    }
    static ChatterboxNanoSynthesizer::Result run(const std::string& text, const Sampling& s = {}) {
        return run(shared(), text, s);
    }

    static Ids textIds(const std::string& text) {
        // Normalizes punctuation before encoding, with the standard set's tokenizer.
        return standardModels().tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    }

    // The speech tokens handed to the flow model.
    static std::vector<std::int32_t> flowSpeech() {
        const auto call = Scripted::flowCalls().at(0);
        // Tokens from promptLen up to tokenLen of the first flow call: 150 and 200 give 50 speech
        // tokens.
        return {call.tokens.begin() + call.promptLen, call.tokens.begin() + call.tokenLen};
    }
};

// Returns what() of a std::exception, or "no error" when the body returns normally.
inline std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The generator of a synthesis after `draws` token draws.
inline SplitMix64 afterDraws(std::int64_t draws) {
    // Advances a seed-42 generator past the given number of draws, e.g. the 47 tokens plus the end
    // draw in the flow test.
    SplitMix64 rng(seed);
    for (std::int64_t i = 0; i < draws; ++i) rng.next();
    return rng;
}

}  // namespace tessaro::chatterbox_nano_test
