/*
 * Tests how SenseVoice models are located, loaded and downloaded. Each precision maps to an
 * encoder bundle and compute units, and loading reports a missing model by name. modelsExist
 * accepts only complete compiled bundles, and downloads through a fake hub happen only when the
 * folder is incomplete or a refresh is forced. The fixture roots the data folder in a temporary
 * directory, serves a scripted repository through HubFixture and counts file requests, so tests
 * can tell whether anything was fetched; serveModels must run before any download.
 */
#include "engine/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "engine/ASR/SenseVoice/SenseVoiceModels.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/engine/ASR/Paraformer/ScriptedParaformerModels.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

using namespace paraformertest;
using platform::ml::MLComputeUnits;
using tessaro::SenseVoiceEncoderPrecision;
using tessaro::SenseVoiceModels;
using testsupport::HubRepository;

namespace {

namespace fs = std::filesystem;

// Repository path the fake hub serves; fileRequests counts requests under its resolve path.
const std::string remote = "Norvale/sensevoice-small-coreml";
// Array vocabulary of three entries, matching the vocab: 3 log line and the vocabulary size
// checked after a hub load.
const std::string vocabulary = R"(["<blank>", "<|en|>", "\u2581hello"])";

class SenseVoiceModelsTest : public hubtest::HubFixture {
protected:
    SenseVoiceModelsTest() {
        registerOnce();
        Calls::clear();
    }

    // Where modelFolder() is expected to point, under the fixture's temporary data root.
    fs::path folder() const { return temporary / "data" / "Tessaro" / "Models" / "sensevoice-small"; }
    fs::path local() const { return temporary / "local"; }

    // Every precision; the fp16 encoder refuses its first `refusals` loads.
    void serveModels(int refusals = 0) {
        // Only the fp16 encoder carries refuseLoads and emits ids 1,2, which give the en tag and
        // hello; the int8 and fp32 encoders emit id 2 alone.
        const ScriptedParameters encoder{
            {"id", "hub-encoder"}, {"refuseLoads", std::to_string(refusals)}, {"ids", "1,2"}};
        hub.serve(HubRepository(remote)
                      .bundle("SenseVoicePreprocessor.mlmodelc", {"paraformer-preprocessor", {}})
                      .bundle("SenseVoiceSmall.mlmodelc", {"sensevoice-encoder", encoder})
                      .bundle("SenseVoiceSmall_int8.mlmodelc", {"sensevoice-encoder", {{"ids", "2"}}})
                      .bundle("SenseVoiceSmall_fp32.mlmodelc", {"sensevoice-encoder", {{"ids", "2"}}})
                      .file("vocab.json", vocabulary));
    }
    std::size_t fileRequests() const { return requestCount("/" + remote + "/resolve/"); }
};

}  // namespace

TEST_F(SenseVoiceModelsTest, PrecisionsByRawValueWithTheirFilesAndComputeUnits) {
    // Each case pairs a precision with its raw string, encoder bundle name and encoder compute
    // units. fp32 alone runs its encoder on all units, and in each case the preprocessor is CPU
    // only.
    const std::vector<std::tuple<SenseVoiceEncoderPrecision, std::string, std::string, MLComputeUnits>> cases{
        {SenseVoiceEncoderPrecision::fp16, "fp16", "SenseVoiceSmall", MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::int8, "int8", "SenseVoiceSmall_int8", MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::fp32, "fp32", "SenseVoiceSmall_fp32", MLComputeUnits::all},
    };
    for (const auto& [precision, raw, encoder, units] : cases) {
        EXPECT_EQ(tessaro::rawValue(precision), raw);
        EXPECT_EQ(tessaro::senseVoiceEncoderPrecisionFromRawValue(raw), precision);
        EXPECT_EQ(SenseVoiceModels::requiredFiles(precision),
                  (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", encoder + ".mlmodelc", "vocab.json"}));
        // The folder is rewritten per case, so only that precision's encoder bundle exists when it
        // is loaded.
        fs::remove_all(local());
        writeSenseVoiceFolder(local(), {}, {}, vocabulary, encoder);
        const auto models = SenseVoiceModels::load(local(), precision);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, units) << raw;
        EXPECT_EQ(linesWith("Loaded SenseVoice (encoder: " + raw + ", vocab: 3)").size(), 1u);
        EXPECT_TRUE(SenseVoiceModels::modelsExist(local(), precision));
    }
    // Raw values are matched exactly: an empty string, an uppercase spelling and an unknown
    // precision all give no value.
    for (const char* other : {"", "FP32", "int4"}) EXPECT_FALSE(tessaro::senseVoiceEncoderPrecisionFromRawValue(other));
    EXPECT_EQ(SenseVoiceModels::modelFolder(), folder());
}

TEST_F(SenseVoiceModelsTest, MissingModelsAndPackagesAndPartialBundles) {
    // The folder holds only the default fp16 encoder, so asking for fp32 must fail with that
    // bundle's name in the message.
    writeSenseVoiceFolder(local(), {}, {}, vocabulary);
    try {
        SenseVoiceModels::load(local(), SenseVoiceEncoderPrecision::fp32);
        ADD_FAILURE() << "loaded without the fp32 encoder";
    } catch (const tessaro::ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_fp32");
    }
    // An uncompiled .mlpackage still loads but does not count as existing; a compiled bundle does.
    // A leftover .partial file inside any bundle then makes the set incomplete again.
    fs::remove_all(local() / "SenseVoiceSmall.mlmodelc");
    platform::ml::writeScriptedPackage(local() / "SenseVoiceSmall.mlpackage", {"sensevoice-encoder", {}});
    EXPECT_TRUE(SenseVoiceModels::load(local(), SenseVoiceEncoderPrecision::fp16).encoder);
    EXPECT_FALSE(SenseVoiceModels::modelsExist(local(), SenseVoiceEncoderPrecision::fp16));

    platform::ml::writeScriptedBundle(local() / "SenseVoiceSmall.mlmodelc", {"sensevoice-encoder", {}});
    EXPECT_TRUE(SenseVoiceModels::modelsExist(local(), SenseVoiceEncoderPrecision::fp16));
    std::ofstream(local() / "SenseVoicePreprocessor.mlmodelc" / "model.bin.partial") << "half";
    EXPECT_FALSE(SenseVoiceModels::modelsExist(local(), SenseVoiceEncoderPrecision::fp16));
}

TEST_F(SenseVoiceModelsTest, DownloadsOnlyWhenIncompleteOrForced) {
    serveModels();
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, false, nullptr, noWait()), folder());
    EXPECT_EQ(linesWith("Downloading SenseVoice models from HuggingFace...").size(), 1u);
    EXPECT_EQ(linesWith("Successfully downloaded SenseVoice models").size(), 1u);
    const auto fetched = fileRequests();
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder(), SenseVoiceEncoderPrecision::int8));

    // A second call with force false finds the int8 set present, logs so and makes no new
    // requests; the forced call after it fetches again.
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, false, nullptr, noWait()), folder());
    EXPECT_EQ(fileRequests(), fetched);
    EXPECT_EQ(linesWith("SenseVoice models already present at: " + folder().string()).size(), 1u);

    SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, true, nullptr, noWait());
    EXPECT_GT(fileRequests(), fetched);
}

TEST_F(SenseVoiceModelsTest, LoadsThroughTheHubWithTheDefaultInputs) {
    serveModels();
    EXPECT_EQ(SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::fp32, nullptr, noWait()).vocabulary.size(), 3u);
    // Loading without an explicit language or text norm sends 0 and 15 to the encoder, unlike the
    // manager tests, which pass 3 and 14.
    auto manager = tessaro::SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16, nullptr, noWait());
    const auto detailed = manager->transcribeDetailed(silence(4));
    EXPECT_EQ(detailed.text, "hello");
    EXPECT_EQ(detailed.language, "en");
    const auto calls = Calls::take("sensevoice");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].language, 0);
    EXPECT_EQ(calls[0].textNorm, 15);
}

TEST_F(SenseVoiceModelsTest, AFailedLoadPurgesAndLoadsAgain) {
    // With one refused load, the first fp16 load fails, the cache is deleted and downloaded again,
    // and the second load succeeds, as the two log lines show.
    serveModels(1);
    auto manager = tessaro::SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16, nullptr, noWait());
    EXPECT_EQ(manager->transcribe(silence(4)), "hello");
    EXPECT_EQ(linesWith("First load failed").size(), 1u);
    EXPECT_EQ(linesWith("Deleting cache and re-downloading").size(), 1u);
}
