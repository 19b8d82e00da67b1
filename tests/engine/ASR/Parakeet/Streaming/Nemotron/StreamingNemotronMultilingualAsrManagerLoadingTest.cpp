/*
 * Tests loadModels and the shared-loading entry points on folders written by test helpers.
 * LoadedRecogniser is a subclass that exposes the loaded models and state, and counts chunks
 * instead of decoding them. The fixture clears the TESSARO_* variables that choose speculation and
 * compute units, so each test sets only what it checks, and it captures the
 * "NemotronMultilingualStreaming" log with levels. Covered are the order of load steps, fallbacks
 * for missing assets, the choice between fused decoders, compute units per asset, package
 * compilation and its cache, cancellation by cleanup, missing files, warm-up, and the batched
 * joint width and prediction options.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineSupport.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

using nemotrontest::AssetForm;
using platform::ml::MLComputeUnits;
using tessaro::ASRError;
using tessaro::StreamingNemotronMultilingualAsrManager;

namespace {

constexpr auto compiled = AssetForm::compiled;
constexpr auto package = AssetForm::package;

// Reads the protected model and state members for assertions. Its override of processChunkTracked
// replaces decoding with a counter, so process() reaching the chunk handler shows that audio was
// accepted.
class LoadedRecogniser : public StreamingNemotronMultilingualAsrManager {
public:
    Model encoderForTest() const { return encoder_; }
    Model decoderForTest() const { return decoder_; }
    Model argmaxForTest() const { return decoderJointArgmax_; }
    Model noEncProjForTest() const { return decoderJointNoEncProj_; }
    Model fusedForTest() const { return decoderJoint_; }
    Array hStateForTest() const { return hState_; }
    Array cacheChannelForTest() const { return cacheChannel_; }
    std::int64_t widthForTest() const { return jointNoEncProjBatchedK_; }
    // Stays 0 whenever process() throws before handing a chunk over.
    int chunks = 0;

protected:
    void processChunkTracked(std::span<const float>, std::optional<std::span<const float>>) override { ++chunks; }
};

class StreamingNemotronMultilingualAsrManagerLoadingTest : public ::testing::Test {
protected:
    // Unsetting each variable keeps values from the host environment from changing which path
    // loads or which log lines appear.
    StreamingNemotronMultilingualAsrManagerLoadingTest() {
        for (const auto* name : {"TESSARO_ENABLE_SMART_SPECULATIVE", "TESSARO_ENCODER_CU", "TESSARO_DECODER_CU",
                                 "TESSARO_JOINT_CU", "TESSARO_DECODERJOINT_CU", "TESSARO_JOINT_BATCHED_CU"}) {
            environment.set(name, std::nullopt);
        }
    }

    // Each write starts from an empty folder, so assets from an earlier write in the same test do
    // not linger. The log name tags the scripted models, which is how call counts are read back by
    // name.
    void write(const std::map<std::string, AssetForm>& assets, const std::string& log = {}) {
        std::filesystem::remove_all(folder);
        nemotrontest::writeMultilingualFolder(folder, assets, true, true, log);
    }

    std::vector<std::string> lines() const { return log.messages(); }
    bool logged(const std::string& line) const {
        const auto messages = lines();
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    }
    // Gives the level of the first entry with exactly this text, or nullopt if the line was never
    // logged.
    std::optional<platform::log::LogType> levelOf(const std::string& line) const {
        for (const auto& entry : log.entries()) {
            if (entry.message == line) return entry.type;
        }
        return std::nullopt;
    }

    testsupport::TemporaryFolder temporary;
    const std::filesystem::path folder = temporary / "variant";
    testsupport::ProcessEnvironment environment;
    testsupport::CapturedLog log{"NemotronMultilingualStreaming"};
    // One instance serves a whole test. Tests that need an untouched object create their own.
    LoadedRecogniser recogniser;
};

// Warnings reach the system log at its error level.
const std::string missingAssets =
    "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";

TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, LogsItsStepsInOrderAndBecomesReady) {
    write({{"encoder", compiled}, {"decoder", compiled}, {"joint", compiled}, {"decoder_joint", compiled},
           {"joint_noencproj_batched", compiled}});
    // A non-default prompt set before loading shows that loadModels resets it to the metadata
    // default, 0.
    recogniser.setPromptId(4);
    recogniser.loadModels(folder);
    const std::vector<std::string> expected{
        "Loading Nemotron multilingual CoreML models from " + folder.string() + "...",
        "Loaded multilingual config: 20ms chunks, vocab=43, 5 prompts, default=0",
        "Loaded decoder_joint \u2014 using merged inner-loop path",
        "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
        "Smart-spec: enabled (default-on; assets present; K=8)",
        "Model warm-up complete",
        "Nemotron multilingual models loaded successfully (20ms chunks).",
    };
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(recogniser.promptId(), 0) << "loading restores the default prompt";
    // At the 20 ms config, 320 samples make exactly one chunk.
    recogniser.process(std::vector<float>(320));
    EXPECT_EQ(recogniser.chunks, 1);
}

// With only an encoder the load still succeeds. Speculation was not asked for, so the missing
// batched joint is reported at info level. With no decode path, process() throws notInitialized.
TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, AnEncoderAloneLoadsButTakesNoAudio) {
    write({{"encoder", compiled}});
    recogniser.loadModels(folder);
    EXPECT_EQ(levelOf(missingAssets), platform::log::LogType::info);
    try {
        recogniser.process(std::vector<float>(320));
        ADD_FAILURE() << "no decode path was accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, SpeculationReportFollowsTheEnvironment) {
    write({{"encoder", compiled}, {"decoder_joint", compiled}});
    environment.set("TESSARO_ENABLE_SMART_SPECULATIVE", "1");
    recogniser.loadModels(folder);
    // The same missing-assets line is raised to error level once
    // TESSARO_ENABLE_SMART_SPECULATIVE=1 asks for speculation.
    EXPECT_EQ(levelOf(missingAssets), platform::log::LogType::error);
    environment.set("TESSARO_ENABLE_SMART_SPECULATIVE", "FALSE");
    recogniser.loadModels(folder);
    EXPECT_TRUE(logged("Smart-spec: explicitly disabled via TESSARO_ENABLE_SMART_SPECULATIVE=FALSE"));
    environment.set("TESSARO_ENABLE_SMART_SPECULATIVE", "off");
    recogniser.loadModels(folder);
    // Only some spellings produce the explicit-disable line: "FALSE" does and "off" does not.
    EXPECT_FALSE(logged("Smart-spec: explicitly disabled via TESSARO_ENABLE_SMART_SPECULATIVE=off"));
}

// With argmax, no-encoder-projection and plain fused models present, only the argmax model is
// loaded. The plain decoder_joint, written as a package, is not compiled because it goes unused.
TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, FusedModelsLoadInOrderOfPreference) {
    write({{"encoder", compiled}, {"decoder_joint_argmax", compiled}, {"decoder_joint_noencproj", compiled},
           {"decoder_joint", package}});
    recogniser.loadModels(folder);
    EXPECT_TRUE(recogniser.argmaxForTest());
    EXPECT_FALSE(recogniser.noEncProjForTest());
    EXPECT_FALSE(recogniser.fusedForTest());
    EXPECT_FALSE(std::filesystem::exists(folder / "decoder_joint.mlmodelc")) << "an unused package is not compiled";

    // A second folder without the argmax model replaces it rather than keeping it.
    std::filesystem::remove_all(folder / "decoder_joint_argmax.mlmodelc");
    // Reloading after the argmax model is removed selects the no-encoder-projection model and
    // clears the previous argmax field.
    recogniser.loadModels(folder);
    EXPECT_FALSE(recogniser.argmaxForTest());
    EXPECT_TRUE(recogniser.noEncProjForTest());
    EXPECT_FALSE(recogniser.fusedForTest());
}

// TESSARO_DECODERJOINT_CU governs the argmax model, and CPU maps to cpuOnly, logged as enum value
// 0. An unknown value such as GPU is logged at error level and ignored. That leaves the decoder on
// cpuAndNeuralEngine, the same unit the encoder gets with no variable set.
TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, ComputeUnitsComeFromEachAssetsVariable) {
    write({{"encoder", compiled}, {"decoder", compiled}, {"joint", compiled}, {"decoder_joint_argmax", compiled}});
    environment.set("TESSARO_DECODERJOINT_CU", "CPU");
    environment.set("TESSARO_DECODER_CU", "GPU");
    recogniser.loadModels(folder);
    EXPECT_EQ(recogniser.argmaxForTest()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(recogniser.encoderForTest()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(recogniser.decoderForTest()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(logged("TESSARO_DECODERJOINT_CU=CPU \u2192 MLComputeUnits.0"));
    EXPECT_EQ(levelOf("Unknown value for TESSARO_DECODER_CU: GPU; ignoring"), platform::log::LogType::error);
}

TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, APackageIsCompiledOnceNextToItself) {
    write({{"encoder", package}, {"decoder_joint", compiled}});
    const std::string compiling = "Compiling encoder.mlpackage to .mlmodelc (first run only)...";
    // The first load compiles the package into folder/encoder.mlmodelc.
    recogniser.loadModels(folder);
    EXPECT_TRUE(logged(compiling));
    EXPECT_TRUE(std::filesystem::exists(folder / "encoder.mlmodelc" / "coremldata.bin"));
    const auto before = lines().size();
    LoadedRecogniser second;
    second.loadModels(folder);
    const auto after = lines();
    // Only lines logged after the first load are searched, so the second instance must reuse the
    // cached bundle without compiling again.
    EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(), compiling), 0);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // No staging entry ending in .partial may remain after either load.
        EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    }
}

// Copies half a bundle, then fails as a read-only or full disk would.
class ReadOnlyCacheRecogniser : public LoadedRecogniser {
protected:
    // Leaves a half-written coremldata.bin at the destination before failing. The test can then
    // check that neither encoder.mlmodelc nor any .partial entry survives.
    void copyCompiledBundle(const std::filesystem::path&, const std::filesystem::path& to) const override {
        std::filesystem::create_directories(to);
        std::ofstream(to / "coremldata.bin") << "half";
        throw std::filesystem::filesystem_error("copy", to, std::make_error_code(std::errc::read_only_file_system));
    }
};

TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, AFailingCompileCacheLoadsFromTheTemporaryBundle) {
    write({{"encoder", package}, {"decoder_joint", compiled}});
    ReadOnlyCacheRecogniser failing;
    // The encoder still loads from the temporary compile. The cache failure is logged at error
    // level, not raised.
    failing.loadModels(folder);
    EXPECT_NE(failing.encoderForTest(), nullptr);
    const auto messages = lines();
    const auto warning = std::find_if(messages.begin(), messages.end(), [](const std::string& line) {
        return line.starts_with("Could not cache compiled model next to .mlpackage (") &&
               line.ends_with("); using temp path.");
    });
    ASSERT_NE(warning, messages.end());
    EXPECT_EQ(levelOf(*warning), platform::log::LogType::error);
    EXPECT_FALSE(std::filesystem::exists(folder / "encoder.mlmodelc"));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    }
}

// A cleanup while a load is paused cancels that load. loadModels throws CancellationError, no
// encoder is installed, and process() throws before any chunk is counted.
TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, CleanupDuringALoadCancelsItAndInstallsNothing) {
    testsupport::MultilingualModelOptions options;
    options.log = "cleanup-during-load";
    options.holdLoad = true;
    testsupport::writeMultilingualScriptedFolder(folder, options, nemotrontest::pipelineVocabulary());
    auto loading = std::async(std::launch::async, [&] { recogniser.loadModels(folder); });
    // Waiting until the scripted load is paused makes the cleanup land in the middle of the load,
    // not before or after it.
    ASSERT_TRUE(testsupport::waitForHeldMultilingualLoad(options.log));
    recogniser.cleanup();
    // The load is released only after cleanup, so it resumes and finds itself cancelled.
    testsupport::releaseHeldMultilingualLoad(options.log);
    EXPECT_THROW(loading.get(), tessaro::CancellationError);
    EXPECT_EQ(recogniser.encoderForTest(), nullptr);
    EXPECT_THROW(recogniser.process(std::vector<float>(nemotrontest::chunkSamples)), ASRError);
    EXPECT_EQ(recogniser.chunks, 0);

    // The cleanup cancelled that load only.
    std::filesystem::remove_all(folder);
    // A later load on the same object, not held this time, must succeed. This shows the
    // cancellation does not persist.
    options.holdLoad = false;
    testsupport::writeMultilingualScriptedFolder(folder, options, nemotrontest::pipelineVocabulary());
    recogniser.loadModels(folder);
    recogniser.process(std::vector<float>(nemotrontest::chunkSamples));
    EXPECT_EQ(recogniser.chunks, 1);
}

TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, AStatefulEncoderIsAnnouncedAndWarmedUp) {
    testsupport::MultilingualModelOptions options;
    options.stateful = true;
    testsupport::writeMultilingualScriptedFolder(folder, options, nemotrontest::pipelineVocabulary());
    recogniser.loadModels(folder);
    // A stateful encoder is announced with its own log line and still goes through warm-up.
    EXPECT_TRUE(logged("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"));
    EXPECT_TRUE(logged("Model warm-up complete"));
}

TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, MissingFilesStopTheLoad) {
    write({{"decoder_joint", compiled}});
    try {
        recogniser.loadModels(folder);
        ADD_FAILURE() << "no encoder accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "Could not find encoder.mlmodelc or encoder.mlpackage in " + folder.string());
    }
    // Encoder and metadata are now both missing, but the metadata error is the one reported, so
    // the metadata check runs before the encoder search.
    std::filesystem::remove(folder / "metadata.json");
    try {
        recogniser.loadModels(folder);
        ADD_FAILURE() << "no metadata accepted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "metadata.json not found at " + (folder / "metadata.json").string() +
                                       ". The multilingual variant requires it for prompt_dictionary and "
                                       "lang_tag_token_ids.");
    }
    write({{"encoder", compiled}, {"decoder_joint", compiled}});
    std::filesystem::remove(folder / "tokenizer.json");
    // A missing tokenizer surfaces as std::system_error from reading the file, not as an ASRError.
    EXPECT_THROW(recogniser.loadModels(folder), std::system_error);
}

TEST_F(StreamingNemotronMultilingualAsrManagerLoadingTest, WarmUpRunsEachStepModelOnceAndLeavesTheStreamAlone) {
    struct Case {
        std::map<std::string, AssetForm> assets;
        testsupport::NemotronCallCounts counts;
    };
    // Separate decoder and joint models each run once. When decoder_joint is present, only the
    // fused model runs. A decoder without a joint runs nothing.
    const std::vector<Case> cases{
        {{{"encoder", compiled}, {"decoder", compiled}, {"joint", compiled}}, {0, 1, 1, 0}},
        {{{"encoder", compiled}, {"decoder_joint", compiled}, {"decoder", compiled}, {"joint", compiled}}, {0, 0, 0, 1}},
        // A decoder without a joint is no step decoder: nothing runs, and the
        // batched joint (a stand-in refusing its inputs) still ends in the line.
        {{{"encoder", compiled}, {"decoder", compiled}, {"joint_noencproj_batched", compiled}}, {0, 0, 0, 0}},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string name = "warmup-" + std::to_string(round++);
        write(c.assets, name);
        LoadedRecogniser fresh;
        fresh.loadModels(folder);
        const auto counts = testsupport::nemotronCallCounts(name);
        EXPECT_EQ(counts.decoder, c.counts.decoder) << name;
        // round has already been incremented, so this skips the joint count for the third case
        // only.
        if (round < 3) {
            EXPECT_EQ(counts.joint, c.counts.joint) << name;
        }
        EXPECT_EQ(counts.fused, c.counts.fused) << name;
        // Warm-up must leave the decoder state and encoder cache at zero, so the first real chunk
        // starts from the same state as without warm-up.
        EXPECT_EQ(fresh.hStateForTest()->value(0), 0) << name;
        EXPECT_EQ(fresh.cacheChannelForTest()->value(0), 0) << name;
    }
    const auto messages = lines();
    // Exactly three lines, one per case, including the case where no step model ran.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Model warm-up complete"), 3);
}

}  // namespace

namespace {

class StreamingNemotronMultilingualAsrManagerBatchedJointTest : public StreamingNemotronMultilingualAsrManagerLoadingTest {
protected:
    // Writes separate decoder and joint models plus a scripted batched joint whose encoder_proj
    // input has the given shape, then returns the K width a fresh load reads from it.
    std::int64_t widthAfterLoading(const std::string& proj) {
        write({{"encoder", compiled}, {"decoder", compiled}, {"joint", compiled}});
        platform::ml::writeScriptedBundle(folder / "joint_noencproj_batched.mlmodelc", nemotrontest::batchedJoint(proj));
        LoadedRecogniser fresh;
        fresh.loadModels(folder);
        return fresh.widthForTest();
    }
};

TEST_F(StreamingNemotronMultilingualAsrManagerBatchedJointTest, ComesFromTheEncoderProjInput) {
    // For shape "1,4,640", K is taken from the middle dimension, 4.
    EXPECT_EQ(widthAfterLoading("1,4,640"), 4);
    EXPECT_TRUE(logged("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
    EXPECT_TRUE(logged("Smart-spec: enabled (default-on; assets present; K=4)"));
    // A one-dimensional shape and a zero middle dimension both fall back to the default K of 8.
    EXPECT_EQ(widthAfterLoading("640"), 8);
    EXPECT_EQ(widthAfterLoading("1,0,640"), 8);
    // The folder still holds the "1,0,640" joint, so this shared set carries K = 8.
    const auto shared = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
    LoadedRecogniser adopter;
    adopter.loadFromShared(shared);
    EXPECT_EQ(adopter.widthForTest(), 8);
    widthAfterLoading("1,4,640");
    // After the folder is rewritten with K = 4, a fresh shared set gives 4. The adopter therefore
    // takes K from the set it adopts, not from its own earlier value.
    adopter.loadFromShared(StreamingNemotronMultilingualAsrManager::preloadShared(folder));
    EXPECT_EQ(adopter.widthForTest(), 4);
}

TEST_F(StreamingNemotronMultilingualAsrManagerBatchedJointTest, BackingsOnlyForFixedOutputsThatAreNotFedBack) {
    // Creates an empty variant folder to hold the single scripted bundle.
    write({});
    platform::ml::writeScriptedBundle(folder / "batched.mlmodelc", nemotrontest::batchedJoint("1,4,640"));
    const auto options =
        StreamingNemotronMultilingualAsrManager::makePredictionOptions(platform::ml::MLModel::load(folder / "batched.mlmodelc"));
    ASSERT_TRUE(options);
    ASSERT_EQ(options->outputBackings.size(), 1u);
    EXPECT_EQ(options->outputBackings.begin()->first, "logits");
    // The only backing is "logits", preallocated with the fixed shape {1,1,1,44}.
    EXPECT_EQ(options->outputBackings.at("logits")->shape(), (platform::ml::MLShape{1, 1, 1, 44}));
    // Without a model there are no options at all.
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::makePredictionOptions(nullptr), std::nullopt);
}

}  // namespace
