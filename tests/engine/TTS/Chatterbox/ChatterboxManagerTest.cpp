/*
 * Drives ChatterboxManager end to end against a temporary cache, a LoopbackHub and scripted
 * models. The fixture points HOME, XDG_CACHE_HOME and REGISTRY_URL at the temporary folder and the
 * hub. It also resets the model registry, offline mode and the scripted models, so each test
 * starts from the same state. Tests either write the models into the cache first or serve them
 * from the hub. They then check what the manager logs, how often it loads or downloads, and how
 * initialize, synthesize and cleanup behave on success, failure, cancellation and overlapping
 * calls.
 */
#include "engine/TTS/Chatterbox/ChatterboxManager.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ChatterboxScriptedModels.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace cb = testsupport::chatterbox;
namespace C = ChatterboxConstants;
using Scripted = cb::ChatterboxScriptedModels;
using testing::ElementsAre;

// Logged once each time a load finishes, so counting it tells whether a call loaded again.
const std::string ready = "Chatterbox Multilingual models ready";

std::size_t count(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

class ChatterboxManagerTest : public ::testing::Test {
protected:
    // Every setting here is process-wide, which is why the destructor undoes it for the next test.
    ChatterboxManagerTest() {
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        environment.set("REGISTRY_URL", hub.baseUrl());
        ModelRegistry::resetForTesting();
        HFClient::setOfflineMode(false);
        Scripted::reset();
        Scripted::script(0, {{5, 9, 11, 20, 30}});
    }
    ~ChatterboxManagerTest() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
        Scripted::reset();
    }

    // Matches the default cache layout under XDG_CACHE_HOME, so a load finds the files without
    // contacting the hub.
    fs::path repoDir() const { return home / "cache/tessaro/Models/chatterbox-multilingual"; }
    void cacheModels() const {
        cb::writeModels(repoDir());
        cb::writeAuxFiles(repoDir());
    }

    static ChatterboxManager::Audio speak(ChatterboxManager& manager, const std::string& language = "en") {
        // All sampling values are the library defaults and the last argument is fixed, which makes
        // repeated calls comparable sample for sample.
        return manager.synthesize("ab", language, C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP,
                                  42);
    }

    testsupport::ProcessEnvironment environment;
    testsupport::TemporaryFolder home;
    testsupport::LoopbackHub hub;
};

TEST_F(ChatterboxManagerTest, TheFirstSynthesisLoadsTheModelsOnce) {
    cacheModels();
    const testsupport::CapturedLog log("ChatterboxManager");
    ChatterboxManager manager;
    const auto first = speak(manager);
    EXPECT_EQ(first.sampleRate, 24000);
    // 4800 samples at 24000 Hz are the 0.20 s that the log line reports for 5 tokens.
    EXPECT_EQ(first.samples.size(), 4800U);
    const auto second = speak(manager);
    EXPECT_EQ(second.samples, first.samples);
    const auto messages = log.messages();
    // Three lines: one ready line, then one synthesis line per call, so the second call did not
    // load again.
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[0], ready);
    const std::regex line(R"(Synthesized 0\.20s \(5 tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)");
    EXPECT_TRUE(std::regex_match(messages[1], line)) << messages[1];
    EXPECT_TRUE(std::regex_match(messages[2], line)) << messages[2];
}

TEST_F(ChatterboxManagerTest, InitializeOnAReadyManagerDoesNothing) {
    cacheModels();
    ChatterboxManager manager;
    manager.initialize();
    const testsupport::CapturedLog managerLog("ChatterboxManager");
    int calls = 0;
    // On a manager that is already loaded, initialize returns without logging and without calling
    // the progress callback.
    manager.initialize([&](const DownloadProgress&) { ++calls; });
    EXPECT_TRUE(managerLog.messages().empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(ChatterboxManagerTest, TheSynthesisLineReadsAsTheExample) {
    ChatterboxSynthesizer::Result result;
    result.samples.resize(57600);
    result.speechTokenCount = 60;
    result.prefillSeconds = 0.085;
    result.decodeSeconds = 1.284;
    result.drawnTokenCount = 60;
    result.flowSeconds = 0.31;
    result.vocoderSeconds = 0.12;
    // 57600 / 24000 = 2.40 s; prefill 0.085 s = 85 ms; decode 1.284 s / 60 drawn tokens = 21.4 ms
    // per token.
    EXPECT_EQ(ChatterboxManager::synthesisLine(result),
              "Synthesized 2.40s (60 tokens): prefill 85ms, decode 21.4ms/token, flow 310ms, vocoder 120ms");
    result.drawnTokenCount = 0;
    result.decodeSeconds = 0.0025;
    // With zero drawn tokens the decode time is printed whole rather than divided, so 0.0025 s
    // shows as 2.5 ms. The token count in brackets still comes from speechTokenCount.
    EXPECT_EQ(ChatterboxManager::synthesisLine(result),
              "Synthesized 2.40s (60 tokens): prefill 85ms, decode 2.5ms/token, flow 310ms, vocoder 120ms");
}

TEST_F(ChatterboxManagerTest, AnUnsupportedLanguageFailsBeforeAnyModelAndTheManagerStaysReady) {
    cacheModels();
    ChatterboxManager manager;
    manager.initialize();
    const testsupport::CapturedLog log("ChatterboxManager");
    try {
        speak(manager, "zh");
        FAIL() << "zh was spoken";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::unsupportedLanguage);
    }
    // No model ran, which shows the language check comes before any prediction.
    EXPECT_EQ(Scripted::predictionCount(), 0U);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(speak(manager).samples.size(), 4800U);
    // The log was captured after initialize, so a zero count shows this synthesis did not load
    // again.
    EXPECT_EQ(count(log.messages(), ready), 0U);
}

TEST_F(ChatterboxManagerTest, AFailedLoadLeavesTheManagerUninitialised) {
    HFClient::setOfflineMode(true);
    const testsupport::CapturedLog log("ChatterboxManager");
    ChatterboxManager manager;
    try {
        manager.initialize();
        FAIL() << "loaded offline from an empty cache";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
    EXPECT_TRUE(log.messages().empty());
    cacheModels();
    // Once the files are cached the same manager loads, so the failed attempt left it
    // uninitialised and able to retry.
    manager.initialize();
    EXPECT_THAT(log.messages(), ElementsAre(ready));
}

TEST_F(ChatterboxManagerTest, CleanupCancelsALoadInProgress) {
    // The throttled hub keeps the download running long enough for cleanup to interrupt it.
    hub.serve(cb::repository().throttle(20000));
    ChatterboxManager manager;
    std::exception_ptr failure;
    std::thread loading([&] {
        try {
            manager.initialize();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Waits for the first request so that cleanup runs while the load is under way.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requests().empty(); }, std::chrono::seconds(30)));
    manager.cleanup();
    loading.join();
    ASSERT_TRUE(failure);
    // The exception that ends the load must count as a cancellation, not as a network error.
    EXPECT_TRUE(RetryPolicy::isCancellation(failure));
}

TEST_F(ChatterboxManagerTest, AnOverlappingFirstCallWaitsForTheLoadInProgress) {
    hub.serve(cb::repository().throttle(1000));
    const testsupport::CapturedLog log("ChatterboxManager");
    ChatterboxManager manager;
    std::thread first([&] { manager.initialize(); });
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requests().empty(); }, std::chrono::seconds(30)));
    // Started only after the first load has reached the hub, so the two calls overlap.
    std::thread second([&] { manager.initialize(); });
    first.join();
    second.join();
    EXPECT_THAT(log.messages(), ElementsAre(ready));
    const auto tables = "/Norvale/chatterbox-multilingual-coreml/resolve/main/tables/tables.safetensors";
    // One ready line and a single tables request show that the second call waited for the first
    // load and shared it.
    EXPECT_EQ(hub.requestsFor(tables).size(), 1U);
}

}  // namespace
}  // namespace tessaro
