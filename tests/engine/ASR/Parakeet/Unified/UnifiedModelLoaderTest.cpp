/*
 * Checks how Parakeet Unified models are loaded and fetched: the compute units each network gets
 * per encoder precision, the log line and exception when an int8 encoder cannot load, which
 * encoder file is downloaded for each precision in streaming and offline mode, that a caller's
 * root folder and configuration are used, and that cleanup cancels a slow download. The fixture
 * points the model registry at a loopback hub with downloads allowed, so each test can serve a
 * scripted repository and inspect the requests. Scripted local sets come from writeSet, and log
 * assertions read the captured lines through linesWith.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedModelLoader.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using tessaro::StreamingUnifiedAsrManager;
using tessaro::UnifiedAsrManager;
using tessaro::UnifiedEncoderPrecision;
using unifiedtest::catalogue;
namespace names = tessaro::ModelNames::ParakeetUnified;
namespace fs = std::filesystem;

// Builds a configuration that asks for the given units with low-precision GPU accumulation
// switched on, so tests can see whether the loader keeps or overrides that flag for each network.
MLModelConfiguration withUnits(MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

class UnifiedModelLoaderTest : public unifiedtest::UnifiedFixture {
protected:
    UnifiedModelLoaderTest() {
        // Registry settings are shared by the whole process, so they are reset before downloads
        // are pointed at this test's hub.
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        // Downloads must be allowed for loadModels() to reach the hub.
        tessaro::HFClient::setOfflineMode(false);
    }
    // Resetting again on destruction keeps later tests from inheriting this hub's URL.
    ~UnifiedModelLoaderTest() override { tessaro::ModelRegistry::resetForTesting(); }

    // The variant's folder under the fixture's private models root, where loadModels() stores
    // files when no root is given.
    fs::path modelFolder() const { return modelsRoot() / "parakeet-unified-en-0.6b"; }

    // The encoder files the hub was asked for since request `from`.
    std::set<std::string> encodersFetched(std::size_t from) const {
        std::set<std::string> fetched;
        const auto requests = hub.requests();
        for (std::size_t index = from; index < requests.size(); ++index) {
            const auto& request = requests[index];
            for (const auto& file : testsupport::unifiedEncoderFiles()) {
                if (request.path.find("/" + file + "/") != std::string::npos) fetched.insert(file);
            }
        }
        return fetched;
    }

    testsupport::LoopbackHub hub;
};

TEST_F(UnifiedModelLoaderTest, ComputeUnitsPerNetworkAndPrecision) {
    const auto folder = writeSet();
    struct Case {
        UnifiedEncoderPrecision precision;
        MLComputeUnits asked;
        MLModelConfiguration encoder;
    };
    MLModelConfiguration neuralEngine;
    neuralEngine.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    // An int8 encoder asked for all units is narrowed to CPU and Neural Engine, with the
    // accumulation flag of a default-constructed configuration. An int8 encoder asked for CPU and
    // GPU, and an fp16 encoder asked for all units, keep the configuration they were given.
    for (const Case& c : {Case{UnifiedEncoderPrecision::int8, MLComputeUnits::all, neuralEngine},
                          Case{UnifiedEncoderPrecision::int8, MLComputeUnits::cpuAndGPU, withUnits(MLComputeUnits::cpuAndGPU)},
                          Case{UnifiedEncoderPrecision::fp16, MLComputeUnits::all, withUnits(MLComputeUnits::all)}}) {
        const auto file = names::streamingEncoderFile(c.precision, "70_13_13");
        const auto models = tessaro::UnifiedModelLoader::loadFolder(folder, file, c.precision, withUnits(c.asked),
                                                                   tessaro::AppLogger("UnifiedStreaming"), {});
        EXPECT_EQ(models.encoder->configuration().computeUnits, c.encoder.computeUnits);
        EXPECT_EQ(models.encoder->configuration().allowLowPrecisionAccumulationOnGPU,
                  c.encoder.allowLowPrecisionAccumulationOnGPU);
        // The decoder and the joint run on the CPU only, with low-precision accumulation off,
        // whatever the encoder was given.
        for (const auto& network : {models.decoder, models.jointDecision}) {
            EXPECT_EQ(network->configuration().computeUnits, MLComputeUnits::cpuOnly);
            EXPECT_FALSE(network->configuration().allowLowPrecisionAccumulationOnGPU);
        }
        // Piece 0 of the fixture's vocabulary shows that the tokenizer was read from the same
        // folder.
        EXPECT_EQ(models.tokenizer->piece(0), "\u2581hel");
    }
}

TEST_F(UnifiedModelLoaderTest, AnInt8EncoderThatCannotLoadIsLoggedThenThrown) {
    const auto folder = writeSet(testsupport::UnifiedModelOptions().refusingEncoderLoad());
    StreamingUnifiedAsrManager streaming(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::int8);
    // The streaming int8 manager must log exactly one line that starts with the fixed advice and
    // contains the scripted model's own error.
    EXPECT_ANY_THROW(streaming.loadModelsFrom(folder));
    const auto lines = linesWith("int8 unified encoder failed to load.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("int8 unified encoder failed to load. On some machines it cannot build an execution plan on "
                             "any compute unit even from an intact download \u2014 retry with encoderPrecision: .fp16. "
                             "Underlying error: ",
                             0),
              0u);
    EXPECT_NE(lines[0].find("Scripted encoder cannot build a plan"), std::string::npos);

    // The same broken folder, loaded as fp16 by the offline manager, still throws but adds no log
    // line. A manager whose load failed then refuses to transcribe with ASRError.
    UnifiedAsrManager offline(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::fp16);
    EXPECT_ANY_THROW(offline.loadModelsFrom(folder));
    EXPECT_EQ(linesWith("int8 unified encoder failed to load.").size(), 1u);  // fp16 fails silently
    EXPECT_THROW(offline.transcribe(std::vector<float>(10, 0.0f)), tessaro::ASRError);
}

TEST_F(UnifiedModelLoaderTest, TheHubIsAskedForTheEncoderOfEachPrecisionAndMode) {
    hub.serve(testsupport::unifiedHubRepository({}, testsupport::unifiedVocabularyJson(unifiedtest::pieces())));
    struct Case {
        bool offline;
        UnifiedEncoderPrecision precision;
        std::string encoder;
    };
    for (const Case& c : {Case{false, UnifiedEncoderPrecision::int8, names::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_7_1")},
                          Case{false, UnifiedEncoderPrecision::fp16, names::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_7_1")},
                          Case{true, UnifiedEncoderPrecision::int8, std::string(names::offlineEncoderInt8File)},
                          Case{true, UnifiedEncoderPrecision::fp16, std::string(names::offlineEncoderFp16File)}}) {
        SCOPED_TRACE(c.encoder);
        // Removing the folder forces each case to download afresh, so the requests made after
        // `from` belong to this case alone.
        fs::remove_all(modelFolder());
        const std::size_t from = hub.requests().size();
        std::unique_ptr<tessaro::StreamingAsrManager> manager;
        if (c.offline) {
            manager = std::make_unique<UnifiedAsrManager>(std::nullopt, catalogue(7, 1), c.precision);
        } else {
            manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, catalogue(7, 1), c.precision);
        }
        manager->loadModels();
        // Exactly one encoder is fetched. The streaming names carry the 70_7_1 context of
        // catalogue(7, 1), while the offline names are fixed per precision.
        EXPECT_EQ(encodersFetched(from), std::set<std::string>{c.encoder});
        for (const std::string& file : {c.encoder, std::string(names::decoderFile), std::string(names::jointDecisionFile),
                                       std::string(names::vocab)}) {
            EXPECT_TRUE(fs::exists(modelFolder() / file)) << file;
        }
        EXPECT_FALSE(linesWith("Loading Parakeet Unified").empty());
    }
}

TEST_F(UnifiedModelLoaderTest, AGivenRootAndConfigurationAreUsed) {
    hub.serve(testsupport::unifiedHubRepository({}, testsupport::unifiedVocabularyJson(unifiedtest::pieces())));
    StreamingUnifiedAsrManager manager(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::int8);
    // Before loading, an int8 manager defaults to CPU and Neural Engine with low-precision
    // accumulation on.
    EXPECT_EQ(manager.mlConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    // An explicit root and configuration replace the defaults, and the files land in the variant
    // folder under that root.
    manager.loadModels(temporary / "mine", withUnits(MLComputeUnits::cpuOnly));
    EXPECT_EQ(manager.mlConfiguration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(temporary / "mine" / "parakeet-unified-en-0.6b" / "vocab.json"));
    // 2080 ms matches 13 chunk frames plus 13 look-ahead frames of 1280 samples at 16 kHz, which
    // is 80 ms each.
    EXPECT_FALSE(linesWith("Parakeet Unified models loaded (latency 2080ms).").empty());
}

TEST_F(UnifiedModelLoaderTest, CleanupDuringASlowDownloadCancelsTheLoad) {
    auto slow = testsupport::unifiedHubRepository({}, testsupport::unifiedVocabularyJson(unifiedtest::pieces()));
    // A 64 MiB decoder weight file (64 << 20 = 67,108,864 bytes), served throttled, keeps the
    // download running long enough to cancel part way through.
    slow.generatedFile(std::string(names::decoderFile) + "/weights/weight.bin", 64ull << 20);
    slow.throttle(200000);
    hub.serve(slow);
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        std::unique_ptr<tessaro::StreamingAsrManager> manager;
        if (offline) {
            manager = std::make_unique<UnifiedAsrManager>(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::int8);
        } else {
            manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, catalogue(13, 13), UnifiedEncoderPrecision::int8);
        }
        const std::size_t from = hub.requests().size();
        // The load runs on its own thread, so cleanup can be called while that thread is blocked
        // downloading.
        auto load = std::async(std::launch::async, [&] { manager->loadModels(); });
        // Waiting for more than two new requests ensures the download has started before cleanup
        // is called.
        ASSERT_TRUE(testsupport::eventually([&] { return hub.requests().size() > from + 2; }, std::chrono::seconds(30)));
        const auto start = std::chrono::steady_clock::now();
        manager->cleanup();
        // Well under the minutes the throttled file would take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // The interrupted load surfaces as CancellationError, and the manager is left unloaded, so
        // finish throws ASRError.
        EXPECT_THROW(load.get(), tessaro::CancellationError);
        EXPECT_THROW(manager->finish(), tessaro::ASRError);
    }
}

}  // namespace
