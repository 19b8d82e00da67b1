#pragma once

#include "engine/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Chatterbox/ChatterboxModels.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "tests/support/ChatterboxScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>

// What the synthesizer suites share: the scripted model set, loaded once per
// suite, and runs with standard or greedy sampling.
namespace tessaro::chatterbox_test {

namespace cb = testsupport::chatterbox;
using Scripted = cb::ChatterboxScriptedModels;
using Ids = std::vector<std::int64_t>;

inline constexpr std::uint64_t seed = 42;
inline constexpr std::int64_t hidden = 1024;

// Standard sampling values, and ones that always take the best logit.
struct Sampling {
    float cfgWeight = 0.5F;
    float temperature = 0.8F;
    float repetitionPenalty = 2.0F;
    float minP = 0.05F;
    float topP = 1.0F;
};
inline const Sampling greedy{0.5F, 0.0F, 1.0F, 0.0F, 1.0F};

// A model set loaded from a folder of scripted bundles and test files.
inline std::shared_ptr<const ChatterboxModels> loadModels(const std::filesystem::path& root, const cb::ModelOptions& options,
                                                   std::int64_t promptTokens) {
    const auto repoDir = root / "chatterbox-multilingual";
    cb::writeModels(repoDir, options);
    cb::writeAuxFiles(repoDir, promptTokens);
    return std::make_shared<const ChatterboxModels>(ChatterboxModels::load(root, {}));
}

// The 40-token voice's set, loaded once for the suite.
inline const ChatterboxModels& standardModels() {
    static testsupport::TemporaryFolder folder;
    static const auto models = loadModels(folder.path(), {}, 40);
    return *models;
}

// The standard set with the models of other options (same tables, voice and tokenizer).
inline std::shared_ptr<const ChatterboxModels> variant(const cb::ModelOptions& options) {
    static testsupport::TemporaryFolder folder;
    auto models = std::make_shared<ChatterboxModels>(standardModels());
    const auto dir = folder / std::to_string(options.key) / (options.missing + options.shortOutput + options.outputType +
                                                            std::to_string(options.audioLength));
    cb::writeModels(dir, options);
    models->prefill = platform::ml::MLModel::load(dir / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    models->decode = platform::ml::MLModel::load(dir / "T3-Decode-M1024-fp16-stateful.mlmodelc");
    models->flow = platform::ml::MLModel::load(dir / "Flow-N500-fp16.mlmodelc");
    models->vocoder = platform::ml::MLModel::load(dir / "HiFT-T1000-fp16.mlmodelc");
    return models;
}

class ChatterboxSynthesizerFixture : public ::testing::Test {
public:
    ChatterboxSynthesizerFixture() { Scripted::reset(); }
    ~ChatterboxSynthesizerFixture() override { Scripted::reset(); }

    static std::shared_ptr<const ChatterboxModels> shared() {
        return std::shared_ptr<const ChatterboxModels>(&standardModels(), [](const ChatterboxModels*) {});
    }

    static ChatterboxSynthesizer::Result run(const std::shared_ptr<const ChatterboxModels>& models,
                                             const std::string& text, const Sampling& s = {},
                                             const std::string& language = "en", std::uint64_t withSeed = seed) {
        return ChatterboxSynthesizer(models).synthesize(text, language, s.cfgWeight, s.temperature,
                                                        s.repetitionPenalty, s.minP, s.topP, withSeed);
    }
    static ChatterboxSynthesizer::Result run(const std::string& text, const Sampling& s = {}) {
        return run(shared(), text, s);
    }

    // The framed text ids the synthesizer builds.
    static Ids textIds(const std::string& text, const std::string& language = "en") {
        Ids ids{255};
        const auto encoded = standardModels().tokenizer->encode(ChatterboxTokenizer::puncNorm(text), language);
        ids.insert(ids.end(), encoded.begin(), encoded.end());
        ids.push_back(0);
        return ids;
    }

    // The speech tokens handed to the flow model.
    static std::vector<std::int32_t> flowSpeech() {
        const auto call = Scripted::flowCalls().at(0);
        return {call.tokens.begin() + call.promptLen, call.tokens.begin() + call.tokenLen};
    }
};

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
    SplitMix64 rng(seed);
    for (std::int64_t i = 0; i < draws; ++i) rng.next();
    return rng;
}

}  // namespace tessaro::chatterbox_test
