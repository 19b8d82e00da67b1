/*
 * Tests NeuTtsManager against a loopback hub that serves scripted models. They cover loading on
 * the first synthesis, an initialize that does nothing when the manager is ready, the summary log
 * line, staying ready after a bad speaker, retrying after a failed load, and cleanup cancelling a
 * load. The fixture resets the model registry, offline mode and the scripted record, so each test
 * counts loads and hub requests from zero. The scripted record lists which models were loaded and
 * what the prefill received.
 */
#include "engine/TTS/NeuTts/NeuTtsManager.hpp"

#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "engine/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "tests/engine/TTS/NeuTts/NeuTtsHub.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tessaro {
namespace {

using namespace neutts_test;
namespace scripted = testsupport::neutts;

// 100 speech codes, then the end of speech: 48,000 samples.
std::vector<scripted::DrawLogits> hundredCodes() {
    // Each of the 100 draws gives speech code 12 a logit of 10 and everything else -30, and a
    // final draw favours the end of speech. 100 codes times the hop of 480 gives 48,000 samples,
    // or 2.00 s at 24 kHz.
    std::vector<scripted::DrawLogits> script(100, {{{speechZero + 12, 10.0F}}, -30.0F});
    script.push_back({{{endOfSpeech, 10.0F}}, -30.0F});
    return script;
}

class NeuTtsManagerTest : public HubFixture {
protected:
    NeuTtsManagerTest() { hub.serve(repository(scriptedOptions(hundredCodes()))); }

    static NeuTtsManager::Audio speak(NeuTtsManager& manager, const std::string& speaker = "emily") {
        return manager.synthesize("the bell", speaker, "neutral", 1.0F, 1, 3);
    }
};

TEST_F(NeuTtsManagerTest, LoadsOnTheFirstSynthesisOnly) {
    const testsupport::CapturedLog log("NeuTtsManager");
    NeuTtsManager manager;
    const auto audio = speak(manager);
    EXPECT_EQ(audio.sampleRate, 24000);
    ASSERT_EQ(audio.samples.size(), 48000U);
    EXPECT_EQ(audio.samples[0], 12.0F / 65536.0F);
    EXPECT_EQ(audio.samples[1], 1.5F);

    speak(manager);
    manager.initialize();
    // The second synthesis and the explicit initialize reuse the loaded set: one repository
    // listing and one load each of the three models in total. The log has one ready line and one
    // summary per synthesis.
    EXPECT_EQ(listingRequests(), 1U);
    EXPECT_EQ(scripted::record().loadOrder.size(), 3U);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[0], "NeuTTS-2E models ready");
    const std::regex line(R"(Synthesized 2\.00s \(100 codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)");
    EXPECT_TRUE(std::regex_match(messages[1], line)) << messages[1];
    EXPECT_TRUE(std::regex_match(messages[2], line)) << messages[2];
}

TEST_F(NeuTtsManagerTest, InitializeOnAReadyManagerDoesNothing) {
    NeuTtsManager manager;
    int progressCalls = 0;
    manager.initialize([&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_GT(progressCalls, 0);
    const testsupport::CapturedLog log("NeuTtsManager");
    progressCalls = 0;
    manager.initialize([&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(scripted::record().loadOrder.size(), 3U);
}

// Worked numbers: 48,000 / 24,000 gives 2.00 s, and 0.0841 s gives 84 ms. 0.5 s over 101 tokens is
// 4.95 ms, shown as 5.0. 0.1589 s shows as 158 ms, so milliseconds are cut, not rounded. With zero
// generated tokens the decode time is divided as if by one: 500.0 ms/token.
TEST_F(NeuTtsManagerTest, LogsTheSynthesisSummary) {
    NeuTtsSynthesizer::Result result;
    result.samples.assign(48000, 0.0F);
    result.codeCount = 100;
    result.prefillSeconds = 0.0841;
    result.decodeSeconds = 0.5;
    result.generatedTokenCount = 101;
    result.codecSeconds = 0.1589;
    EXPECT_EQ(NeuTtsManager::summary(result),
              "Synthesized 2.00s (100 codes): prefill 84ms, decode 5.0ms/token, codec 158ms");
    result.generatedTokenCount = 0;
    result.samples.assign(1200, 0.0F);
    EXPECT_EQ(NeuTtsManager::summary(result),
              "Synthesized 0.05s (100 codes): prefill 84ms, decode 500.0ms/token, codec 158ms");
}

// An unknown speaker throws PromptError before anything reaches the prefill. The next synthesis
// needs no model loads and no second listing.
TEST_F(NeuTtsManagerTest, AnUnknownSpeakerLeavesTheManagerReady) {
    NeuTtsManager manager;
    manager.initialize();
    scripted::reset();
    EXPECT_THROW(speak(manager, "bob"), NeuTtsPrompt::PromptError);
    EXPECT_TRUE(scripted::record().prefillIds.empty());
    EXPECT_EQ(speak(manager).samples.size(), 48000U);
    EXPECT_TRUE(scripted::record().loadOrder.empty());
    EXPECT_EQ(listingRequests(), 1U);
}

// Steven's reference answers 503 once and then 200. The first initialize fails without logging
// "ready", and the synthesis after it loads again, which makes the second listing.
TEST_F(NeuTtsManagerTest, AFailedLoadIsTriedAgain) {
    hub.serve(resolvePath("samples/steven.json"),
              std::vector<testsupport::HubAnswer>{answer(503, ""), answer(200, referenceFiles().at("samples/steven.json"))});
    const testsupport::CapturedLog log("NeuTtsManager");
    NeuTtsManager manager;
    EXPECT_ANY_THROW(manager.initialize());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(speak(manager).samples.size(), 48000U);
    EXPECT_EQ(listingRequests(), 2U);
    EXPECT_EQ(log.messages().front(), "NeuTTS-2E models ready");
}

// Calling cleanup from inside the progress callback aborts the load with an error RetryPolicy
// counts as a cancellation, and no model gets loaded. The manager can still be initialized and
// used afterwards.
TEST_F(NeuTtsManagerTest, CleanupCancelsALoadInFlight) {
    NeuTtsManager manager;
    std::exception_ptr failure;
    try {
        manager.initialize([&](const DownloadProgress&) { manager.cleanup(); });
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_TRUE(RetryPolicy::isCancellation(failure));
    EXPECT_TRUE(scripted::record().loadOrder.empty());
    manager.initialize();
    EXPECT_EQ(speak(manager).samples.size(), 48000U);
}

}  // namespace
}  // namespace tessaro
