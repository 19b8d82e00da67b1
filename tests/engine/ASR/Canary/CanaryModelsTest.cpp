#include "engine/ASR/Canary/CanaryModels.hpp"

#include "engine/ASR/Canary/CanaryConfig.hpp"
#include "engine/ASR/Canary/CanaryKeywordBooster.hpp"
#include "engine/ASR/Canary/CanaryManager.hpp"
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/ModelNames.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/support/CanaryScriptedModels.hpp"
#include "tests/support/CtcScriptedModels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <system_error>

using platform::ml::MLComputeUnits;
using tessaro::CanaryConfig;
using tessaro::CanaryModels;
using tessaro::CanaryPrecision;
using testsupport::CanaryScriptedModels;

namespace {

namespace fs = std::filesystem;

// Repository id whose per-file resolve path `fileRequests` counts, so file fetches can be told
// apart from other hub traffic.
const std::string remote = "Norvale/canary-1b-v2-coreml";

// Runs the call and returns the message of any `std::exception` it throws, or "no error", so
// `EXPECT_EQ` on a message also fails readably when nothing throws; other exception types
// propagate.
template <class Call>
std::string errorText(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class CanaryModelsTest : public hubtest::HubFixture {
protected:
    // The scripted models keep static scripts and recorded calls, so they are cleared on entry and
    // on exit to keep tests independent.
    CanaryModelsTest() { CanaryScriptedModels::reset(); }
    ~CanaryModelsTest() override { CanaryScriptedModels::reset(); }

    // `download()` is expected to return exactly this path, and the download tests write to it to
    // set up present or partial sets.
    fs::path folder() const { return temporary / "data" / "Tessaro" / "Models" / "canary-1b-v2"; }
    fs::path local() const { return temporary / "local"; }
    // Counts only requests whose path contains the repository's resolve prefix, that is,
    // individual file fetches.
    std::size_t fileRequests() const { return requestCount("/" + remote + "/resolve/"); }
};

}  // namespace

// The sizes relate to each other: 240000 samples is 15 s at 16000 Hz, the overlap is 3.0 s × 16000
// = 48000, and the hop is 240000 − 48000 = 192000.
TEST_F(CanaryModelsTest, ConstantsAndPrompt) {
    EXPECT_EQ(CanaryConfig::sampleRate, 16000);
    EXPECT_EQ(CanaryConfig::maxSamples, 240000);
    EXPECT_EQ(CanaryConfig::chunkOverlapSeconds, 3.0);
    EXPECT_EQ(CanaryConfig::chunkOverlapSamples, 48000);
    EXPECT_EQ(CanaryConfig::windowHopSamples, 192000);
    EXPECT_EQ(CanaryConfig::melDim, 128);
    EXPECT_EQ(CanaryConfig::melFrames, 1501);
    EXPECT_EQ(CanaryConfig::encoderHidden, 1024);
    EXPECT_EQ(CanaryConfig::encoderFrames, 188);
    EXPECT_EQ(CanaryConfig::maxDecoderSteps, 128);
    EXPECT_EQ(CanaryConfig::vocabSize, 16384);
    EXPECT_EQ(CanaryConfig::eosId, 3);
    EXPECT_EQ(CanaryConfig::padId, 2);
    EXPECT_EQ(CanaryConfig::bosId, 4);
    EXPECT_EQ(CanaryConfig::promptEnTranscribePnc,
              (std::array<std::int32_t, 10>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13}));
}

TEST_F(CanaryModelsTest, PrecisionsByRawValueWithTheirFiles) {
    struct Case {
        CanaryPrecision precision;
        const char* raw;
        const char* encoder;
        const char* decoder;
    };
    // The order here must match `allCanaryPrecisions` (int4, fp16, int8); only fp16 uses the
    // unsuffixed encoder and decoder names.
    const std::vector<Case> cases{{CanaryPrecision::int4, "int4", "EncoderInt4", "DecoderInt4"},
                                  {CanaryPrecision::fp16, "fp16", "Encoder", "Decoder"},
                                  {CanaryPrecision::int8, "int8", "EncoderInt8", "DecoderInt8"}};
    ASSERT_EQ(tessaro::allCanaryPrecisions.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(tessaro::allCanaryPrecisions[i], c.precision);
        EXPECT_EQ(tessaro::rawValue(c.precision), c.raw);
        EXPECT_EQ(tessaro::canaryPrecisionFromRawValue(c.raw), c.precision);
        EXPECT_EQ(tessaro::ModelNames::Canary::requiredModels(c.precision),
                  (std::set<std::string>{"Preprocessor.mlmodelc", "Projection.mlmodelc", "vocab.json",
                                         std::string(c.encoder) + ".mlmodelc", std::string(c.decoder) + ".mlmodelc"}));
    }
    // Lookup by raw value is exact, so different case, trailing spaces, unknown widths and the
    // empty string all give no precision.
    for (const char* other : {"FP16", "Int8", "", "int16", "fp16 "}) {
        EXPECT_FALSE(tessaro::canaryPrecisionFromRawValue(other)) << other;
    }
}

TEST_F(CanaryModelsTest, EachPrecisionLoadsItsFilesOnItsComputeUnits) {
    struct Case {
        CanaryPrecision precision;
        MLComputeUnits encoderUnits;
    };
    // int8 runs its encoder and decoder on the CPU only, while the other two use CPU and Neural
    // Engine; the preprocessor and projection units do not depend on precision.
    for (const Case c : {Case{CanaryPrecision::int4, MLComputeUnits::cpuAndNeuralEngine},
                         Case{CanaryPrecision::fp16, MLComputeUnits::cpuAndNeuralEngine},
                         Case{CanaryPrecision::int8, MLComputeUnits::cpuOnly}}) {
        // Each precision gets its own folder, so the set for any other precision is missing only
        // its own encoder and decoder.
        const fs::path only = temporary / std::string(tessaro::rawValue(c.precision));
        testsupport::writeCanaryModels(only, c.precision);
        const CanaryModels models = CanaryModels::load(only, c.precision);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, c.encoderUnits);
        EXPECT_EQ(models.decoder->configuration().computeUnits, c.encoderUnits);
        EXPECT_EQ(models.projection->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        // The scripted vocabulary written by the test support holds four entries.
        EXPECT_EQ(models.tokenizer->vocabulary().size(), 4u);
        EXPECT_TRUE(CanaryModels::modelsExist(only, c.precision));
        EXPECT_EQ(linesWith("Loaded Canary (encoder/decoder: " + std::string(tessaro::rawValue(c.precision)) + ")").size(),
                  1u);
        for (const auto other : tessaro::allCanaryPrecisions) {
            if (other == c.precision) continue;
            EXPECT_FALSE(CanaryModels::modelsExist(only, other));
            // The shared files are present, so the error names the other precision's encoder file,
            // which shows the encoder is checked before the decoder.
            EXPECT_EQ(errorText([&] { CanaryModels::load(only, other); }),
                      "ASR processing failed: Canary model not found: " + std::string(tessaro::encoderFileName(other)));
        }
    }
}

TEST_F(CanaryModelsTest, EachMissingModelIsNamed) {
    testsupport::writeCanaryModels(local(), CanaryPrecision::fp16);
    // Removals pile up from last to first, and each load must name the earliest missing file in
    // check order: Preprocessor, Encoder, Decoder, Projection.
    for (const char* name : {"Projection", "Decoder", "Encoder", "Preprocessor"}) {
        fs::remove_all(local() / (std::string(name) + ".mlmodelc"));
        EXPECT_EQ(errorText([&] { CanaryModels::load(local(), CanaryPrecision::fp16); }),
                  std::string("ASR processing failed: Canary model not found: ") + name);
    }
    // An empty or absent folder reports the first file in check order, whatever the precision.
    EXPECT_EQ(errorText([&] { CanaryModels::load(temporary / "nothing", CanaryPrecision::int4); }),
              "ASR processing failed: Canary model not found: Preprocessor");
}

// Only source packages are present, so load must compile them without leaving anything in the
// scratch folder or writing compiled bundles next to them.
TEST_F(CanaryModelsTest, APackageOnlyFolderLoadsLeavingNoCompiledCopies) {
    testsupport::CanaryScriptedModels::registerOnce();
    const testsupport::CanaryBundleOptions options;
    platform::ml::writeScriptedPackage(local() / "Preprocessor.mlpackage", testsupport::canaryPreprocessor(options));
    platform::ml::writeScriptedPackage(local() / "EncoderInt4.mlpackage", testsupport::canaryEncoder(options));
    platform::ml::writeScriptedPackage(local() / "DecoderInt4.mlpackage", testsupport::canaryDecoder(options));
    platform::ml::writeScriptedPackage(local() / "Projection.mlpackage", testsupport::canaryProjection(options));
    std::ofstream(local() / "vocab.json") << testsupport::canaryVocabularyJson();
    const fs::path scratch = temporary / "tmp";
    const auto before = std::distance(fs::directory_iterator(scratch), fs::directory_iterator());

    const CanaryModels models = CanaryModels::load(local(), CanaryPrecision::int4);
    EXPECT_TRUE(models.preprocessor && models.encoder && models.decoder && models.projection);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), before);
    for (const auto& entry : fs::directory_iterator(local())) EXPECT_NE(entry.path().extension(), ".mlmodelc");
    // `modelsExist` looks for compiled bundles, so a folder of packages alone still counts as
    // absent.
    EXPECT_FALSE(CanaryModels::modelsExist(local(), CanaryPrecision::int4));
}

TEST_F(CanaryModelsTest, OnlyCompleteBundlesCount) {
    testsupport::writeCanaryModels(local(), CanaryPrecision::int8);
    EXPECT_TRUE(CanaryModels::modelsExist(local(), CanaryPrecision::int8));
    // A leftover partial file inside a bundle marks the whole set incomplete.
    std::ofstream(local() / "DecoderInt8.mlmodelc" / "weights.bin.partial") << "half";
    EXPECT_FALSE(CanaryModels::modelsExist(local(), CanaryPrecision::int8));
    fs::remove(local() / "DecoderInt8.mlmodelc" / "weights.bin.partial");
    fs::remove(local() / "vocab.json");
    EXPECT_FALSE(CanaryModels::modelsExist(local(), CanaryPrecision::int8));
}

TEST_F(CanaryModelsTest, VocabularyFaultsAreTheReadersErrors) {
    testsupport::writeCanaryModels(local(), CanaryPrecision::fp16);
    const auto load = [&] { CanaryModels::load(local(), CanaryPrecision::fp16); };
    // A top-level array, a non-string value and nesting 100000 levels deep must each surface as
    // `TokenizerError`.
    for (const std::string& json : {std::string(R"(["▁Hello", ","])"), std::string(R"({"100": "▁Hello", "101": 7})"),
                                    std::string(100000, '[') + std::string(100000, ']')}) {
        std::ofstream(local() / "vocab.json", std::ios::trunc) << json;
        // The message is cut to 40 characters so the 200000-character case does not flood the
        // output.
        EXPECT_THROW(load(), tessaro::TokenizerError) << json.substr(0, 40);
    }
    // Truncated JSON spread over two lines must keep nlohmann's parse error, with its line and
    // column position.
    std::ofstream(local() / "vocab.json", std::ios::trunc) << "{\"100\": \n \"x\",";
    try {
        load();
        ADD_FAILURE() << "malformed JSON loaded";
    } catch (const nlohmann::json::parse_error& error) {
        EXPECT_NE(std::string(error.what()).find("line 2, column"), std::string::npos) << error.what();
    }
    fs::remove(local() / "vocab.json");
    // A missing vocabulary file shows up as a filesystem `system_error`.
    EXPECT_THROW(load(), std::system_error);
}

TEST_F(CanaryModelsTest, APresentSetIsNotFetched) {
    hub.serve(testsupport::canaryHubRepository());
    testsupport::writeCanaryModels(folder(), CanaryPrecision::int8);
    // A complete set is returned at once, with no hub requests and a single log line.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, false, nullptr, noWait()), folder());
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(linesWith("Canary models already present at: " + folder().string()).size(), 1u);
}

TEST_F(CanaryModelsTest, DownloadsWhenIncompleteAndAgainWhenForced) {
    hub.serve(testsupport::canaryHubRepository());
    testsupport::CanaryScriptedModels::registerOnce();
    // Only one package is present, so the set counts as incomplete and the call must fetch.
    platform::ml::writeScriptedPackage(folder() / "Preprocessor.mlpackage", {"CanaryScriptedPreprocessor", {}});
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16, false, nullptr, noWait()), folder());
    EXPECT_EQ(linesWith("Downloading Canary models (fp16) from HuggingFace...").size(), 1u);
    EXPECT_EQ(linesWith("Successfully downloaded Canary models").size(), 1u);
    const auto fetched = fileRequests();
    EXPECT_GT(fetched, 0u);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::fp16));

    // A forced download must empty the folder first, so a file that no set contains has to
    // disappear, and new file fetches must follow.
    const fs::path stray = folder() / "stray.txt";
    std::ofstream(stray) << "old";
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, true, nullptr, noWait()), folder());
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_GT(fileRequests(), fetched);
    EXPECT_EQ(linesWith("Downloading Canary models (int4) from HuggingFace...").size(), 1u);
    EXPECT_TRUE(CanaryModels::modelsExist(folder(), CanaryPrecision::int4));
}

TEST_F(CanaryModelsTest, AFailedForcedFetchLeavesNoFolder) {
    testsupport::writeCanaryModels(folder(), CanaryPrecision::int8);
    // In offline mode the forced fetch fails after the existing set has been cleared, and the
    // folder must not be left half-filled.
    tessaro::HFClient::setOfflineMode(true);
    EXPECT_ANY_THROW(CanaryModels::download(CanaryPrecision::int8, true, nullptr, noWait()));
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CanaryModelsTest, TheRecogniserAndTheBoosterLoadThroughTheHub) {
    hub.serve(testsupport::canaryHubRepository());
    hub.serve(testsupport::ctc110mHubRepository());
    CanaryScriptedModels::script(0.5f, {103, 100, 101, 102});
    auto manager = tessaro::CanaryManager::load(CanaryPrecision::int8, nullptr, noWait());
    EXPECT_EQ(manager->transcribe(testsupport::canaryKeyedAudio(16000, {0.5f})), "Hello, world");
    ASSERT_FALSE(CanaryScriptedModels::decoderCalls().empty());
    // The first decoder call receives the ten-id prompt padded with zeros up to 128 inputs.
    std::vector<std::int32_t> prompted(128, 0);
    std::ranges::copy(CanaryConfig::promptEnTranscribePnc, prompted.begin());
    EXPECT_EQ(CanaryScriptedModels::decoderCalls()[0].inputIds, prompted);

    // The booster's blank id comes from the CTC repository, and `maxSimilarity` 0.97 is not passed
    // in; the other fields echo the arguments.
    const auto booster = tessaro::CanaryKeywordBooster::load(-3.0f, 0.6f, true, -4.0f, noWait());
    EXPECT_EQ(booster.spotter.blankId(), 1024);
    EXPECT_EQ(booster.maxSimilarity, 0.97f);
    EXPECT_EQ(booster.minScore, -3.0f);
    EXPECT_EQ(booster.minSimilarity, 0.6f);
    EXPECT_TRUE(booster.insertOnMiss);
    EXPECT_EQ(booster.insertScoreFloor, -4.0f);
    EXPECT_EQ(booster.tokenizer->encode("ab"), testsupport::letterTokenIds("ab"));
}
