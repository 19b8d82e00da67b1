/*
 * Tests the Nano manager from an isolated home and cache, with a loopback hub standing in for the
 * model registry. Model folders are written into the cache before the manager loads them, or are
 * served by the hub to test loading. The checks are: one load per manager whatever the number of
 * syntheses, the log lines it writes, that a failed initialize can be retried, and that cleanup
 * from another thread cancels a download in progress. Model 0 is scripted to emit five tokens, so
 * every synthesis yields 8 tokens.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/Chatterbox/ChatterboxManager.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ChatterboxScriptedModels.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace cb = testsupport::chatterbox;
namespace C = ChatterboxNanoConstants;
using Scripted = cb::ChatterboxScriptedModels;
using testing::ElementsAre;

// Each test gets its own HOME and cache, a registry reset to the hub, online mode and a fresh
// script. The destructor restores the shared state for the next test.
class ChatterboxNanoManagerTest : public ::testing::Test {
protected:
    ChatterboxNanoManagerTest() {
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        environment.set("REGISTRY_URL", hub.baseUrl());
        ModelRegistry::resetForTesting();
        HFClient::setOfflineMode(false);
        Scripted::reset();
        // Five tokens plus the three appended give 8 tokens, 8 × 960 = 7680 samples, 0.32 s at 24
        // kHz.
        Scripted::script(0, {{5, 9, 11, 20, 30}});
    }
    ~ChatterboxNanoManagerTest() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
        Scripted::reset();
    }

    // Where the manager looks for the repository inside the test's cache.
    fs::path repoDir() const { return home / "cache/tessaro/Models/chatterbox-nano"; }
    void cacheModels(bool extended) const {
        cb::nano::writeModels(repoDir(), extended);
        cb::nano::writeAuxFiles(repoDir());
    }

    // Default sampling with a fixed seed, so repeated calls must return identical audio.
    static ChatterboxNanoManager::Audio speak(ChatterboxNanoManager& manager) {
        return manager.synthesize("ab", C::temperature, C::topK, C::topP, C::repetitionPenalty, 42);
    }

    testsupport::ProcessEnvironment environment;
    testsupport::TemporaryFolder home;
    testsupport::LoopbackHub hub;
};

TEST_F(ChatterboxNanoManagerTest, EachCapacityLoadsOnceAndSpeaksAt24kHz) {
    for (const auto capacity : allChatterboxNanoOutputCapacities) {
        SCOPED_TRACE(std::string(rawValue(capacity)));
        cacheModels(capacity == ChatterboxNanoOutputCapacity::extended);
        // Captured before the manager exists, so a second load would show as a second "ready" line
        // among exactly three messages.
        const testsupport::CapturedLog log("ChatterboxNanoManager");
        ChatterboxNanoManager manager(capacity);
        const auto first = speak(manager);
        EXPECT_EQ(first.sampleRate, 24000);
        EXPECT_EQ(first.samples.size(), 8U * 960U);
        const auto second = speak(manager);
        EXPECT_EQ(second.samples, first.samples);
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 3U);
        EXPECT_EQ(messages[0], "Chatterbox Nano models ready (" + std::string(rawValue(capacity)) + " capacity)");
        const std::regex line(
            R"(Synthesized 0\.32s \(8 tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)");
        EXPECT_TRUE(std::regex_match(messages[1], line)) << messages[1];
        EXPECT_TRUE(std::regex_match(messages[2], line)) << messages[2];
    }
}

TEST_F(ChatterboxNanoManagerTest, InitializeOnAReadyManagerDoesNothing) {
    cacheModels(false);
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard);
    manager.initialize();
    const testsupport::CapturedLog log("ChatterboxNanoManager");
    const testsupport::CapturedLog modelsLog("ChatterboxNanoModels");
    int calls = 0;
    manager.initialize([&](const DownloadProgress&) { ++calls; });
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(modelsLog.messages().empty());
    EXPECT_EQ(calls, 0);
}

// Times are truncated to whole milliseconds: 0.2125 s gives 212 and 0.1589 s gives 158. Per-token
// decode time divides by the 52 drawn tokens, not the 53 speech tokens: 0.5 / 52 ≈ 9.6 ms. 50,880
// / 24,000 = 2.12 s.
TEST_F(ChatterboxNanoManagerTest, TheSynthesisLineReadsAsTheExample) {
    ChatterboxNanoSynthesizer::Result result;
    result.samples.resize(50'880);
    result.speechTokenCount = 53;
    result.prefillSeconds = 0.0841;
    result.decodeSeconds = 0.5;
    result.drawnTokenCount = 52;
    result.flowSeconds = 0.2125;
    result.vocoderSeconds = 0.1589;
    EXPECT_EQ(ChatterboxManager::synthesisLine(result),
              "Synthesized 2.12s (53 tokens): prefill 84ms, decode 9.6ms/token, flow 212ms, vocoder 158ms");
}

// Offline with an empty cache, initialize throws networkDisabled and logs nothing. The same
// manager then loads once the files exist.
TEST_F(ChatterboxNanoManagerTest, AFailedLoadLeavesTheManagerUninitialised) {
    HFClient::setOfflineMode(true);
    const testsupport::CapturedLog log("ChatterboxNanoManager");
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::extended);
    try {
        manager.initialize();
        FAIL() << "loaded offline from an empty cache";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
    EXPECT_TRUE(log.messages().empty());
    cacheModels(true);
    manager.initialize();
    EXPECT_THAT(log.messages(), ElementsAre("Chatterbox Nano models ready (extended capacity)"));
}

TEST_F(ChatterboxNanoManagerTest, CleanupCancelsALoadInProgress) {
    // A slow serve keeps the download running long enough for cleanup to land mid-load.
    hub.serve(cb::nano::repository().throttle(20000));
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard);
    std::exception_ptr failure;
    std::thread loading([&] {
        try {
            manager.initialize();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Waits until the download has actually reached the hub, so cleanup cancels a load and not one
    // yet to start.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requests().empty(); }, std::chrono::seconds(30)));
    manager.cleanup();
    // Joined before failure is read, since the thread writes it by reference.
    loading.join();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(RetryPolicy::isCancellation(failure));
}

}  // namespace
}  // namespace tessaro
