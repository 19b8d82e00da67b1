/*
 * Checks PocketTtsManager against a LoopbackHub that serves a scripted computing pack under
 * repoName. The tests cover refusing every entry point before initialize, reinitializing after
 * cleanup without new downloads or loads, failed and cancelled initialization, concurrent
 * synthesis, an unknown default voice, writing to a file, and voice cloning with save and load.
 * The fixture resets ModelRegistry and points it at the hub for each test. manager() gives each
 * pack a unique prefix, so load counts from earlier tests do not mix in.
 */
#include "engine/TTS/PocketTTS/PocketTtsManager.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace pocket = testsupport::pocket_tts;

const std::string repoName = "Norvale/pocket-tts-coreml";
// The exact message that every synthesis and session entry point throws before initialize succeeds
// or after cleanup.
const std::string notInitialized = "Model PocketTTS model not initialized not found";

// Returns the caught message, or "no error" when the body finishes, so a call that wrongly
// succeeds still shows up in an EXPECT_EQ.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// 30000 samples of a 0.25-amplitude sine, 1.25 s at 24 kHz, which passes the 1.0 s cloning
// minimum.
std::vector<float> recording() {
    std::vector<float> samples(30000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(std::sin(static_cast<double>(i) / 70) / 4);
    }
    return samples;
}

class PocketTtsManagerTest : public ::testing::Test {
protected:
    PocketTtsManagerTest() {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
    }
    ~PocketTtsManagerTest() override { ModelRegistry::resetForTesting(); }

    // A manager for the english pack the hub serves, whose end-of-speech comes at once.
    PocketTtsManager& manager(pocket::PackScript script = {.logits = {0}}) {
        // made is static, so the prefix and encoder id differ in every test and the per-prefix
        // load counts start afresh.
        script.prefix = "manager" + std::to_string(++made);
        script.encoder.id = script.prefix + "_encoder";
        hub.serve(pocket::computingPackRepository(repoName, script));
        // emplace replaces any manager made earlier in the same test.
        made_.emplace("alba", PocketTtsLanguage::english, root.path(), PocketTtsPrecision::int8,
                      PocketTtsModelPlacement::gpu);
        return *made_;
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
    std::optional<PocketTtsManager> made_;
    static inline int made = 0;
};

TEST_F(PocketTtsManagerTest, SynthesisIsRefusedUntilInitialized) {
    auto& tts = manager();
    EXPECT_FALSE(tts.isAvailable());
    EXPECT_EQ(tts.language(), PocketTtsLanguage::english);
    const PocketTtsVoiceData voice;
    const std::function<void()> calls[] = {
        [&] { tts.synthesize("Hi."); },
        [&] { tts.synthesize("Hi.", voice); },
        [&] { tts.synthesizeDetailed("Hi."); },
        [&] { tts.synthesizeStreaming("Hi."); },
        [&] { tts.synthesizeStreaming("Hi.", voice); },
        [&] { tts.makeSession(); },
        [&] { tts.makeSession(voice); },
        [&] { tts.synthesizeToFile("Hi.", root / "out.wav"); },
    };
    for (const auto& call : calls) EXPECT_EQ(failure(call), notInitialized);
    // No request reaches the hub before initialize, and the failed file write leaves no out.wav
    // behind.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(root / "out.wav"));
}

TEST_F(PocketTtsManagerTest, CleanupRefusesAgainAndInitializeRestoresServiceWithoutLoading) {
    auto& tts = manager();
    tts.initialize();
    EXPECT_TRUE(tts.isAvailable());
    const auto audio = tts.synthesize("Hi.", std::nullopt, 0.7F, false);
    EXPECT_GT(audio.size(), 44U);
    const auto result = tts.synthesizeDetailed("Hi.", "alba", 0.7F, false);
    // Each frame contributes 1920 samples.
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.frameCount) * 1920);
    EXPECT_EQ(result.audio.size(), audio.size());

    tts.cleanup();
    EXPECT_FALSE(tts.isAvailable());
    EXPECT_EQ(failure([&] { tts.synthesize("Hi."); }), notInitialized);
    const auto requests = hub.requests().size();
    // The conditioner model's load count and the hub's request count taken here must stay
    // unchanged across the second initialize.
    const int loads = pocket::loadCount("manager" + std::to_string(made) + "_cond");
    tts.initialize();
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_EQ(pocket::loadCount("manager" + std::to_string(made) + "_cond"), loads);
    EXPECT_GT(tts.synthesize("Hi.").size(), 44U);
}

TEST_F(PocketTtsManagerTest, AFailedInitializeLeavesItUnavailable) {
    // The hub serves only the english pack, so initialize throws and the manager stays
    // unavailable.
    made_.emplace("alba", PocketTtsLanguage::german, root.path(), PocketTtsPrecision::int8,
                  PocketTtsModelPlacement::gpu);
    EXPECT_THROW(made_->initialize(), std::exception);
    EXPECT_FALSE(made_->isAvailable());
}

TEST_F(PocketTtsManagerTest, CleanupDuringInitializeCancelsIt) {
    auto script = pocket::PackScript{.logits = {0}};
    script.prefix = "manager" + std::to_string(++made);
    // Throttled serving keeps the download running long enough for cleanup to arrive while it is
    // in progress.
    hub.serve(pocket::computingPackRepository(repoName, script).throttle(20000));
    PocketTtsManager tts("alba", PocketTtsLanguage::english, root.path(), PocketTtsPrecision::int8,
                         PocketTtsModelPlacement::gpu);
    std::string outcome;
    std::thread loading([&] { outcome = failure([&] { tts.initialize(); }); });
    while (hub.requests().empty()) std::this_thread::yield();
    // Called only after the hub has seen a request, so the download is already in flight.
    tts.cleanup();
    loading.join();
    // The cancelled initialize throws CancellationError and leaves the manager unavailable.
    EXPECT_EQ(outcome, CancellationError().what());
    EXPECT_FALSE(tts.isAvailable());
}

TEST_F(PocketTtsManagerTest, TwoThreadsSynthesizingAtOnceEachGetTheirOwnResult) {
    auto& tts = manager();
    tts.initialize();
    const auto alone = tts.synthesizeDetailed("Hi.", std::nullopt, 0.7F, false);
    PocketTtsSynthesizer::SynthesisResult first;
    PocketTtsSynthesizer::SynthesisResult second;
    {
        // Both jthreads join at the end of the block. The short text must give the same frame
        // count as a call made alone.
        std::jthread one([&] { first = tts.synthesizeDetailed("Hi.", std::nullopt, 0.7F, false); });
        std::jthread two([&] { second = tts.synthesizeDetailed("One two three four five six.", "alba", 0.7F, false); });
    }
    EXPECT_EQ(first.frameCount, alone.frameCount);
    EXPECT_EQ(first.samples.size(), alone.samples.size());
    EXPECT_GT(second.frameCount, 0);
    EXPECT_EQ(second.samples.size(), static_cast<std::size_t>(second.frameCount) * 1920);
}

TEST_F(PocketTtsManagerTest, AnUnknownDefaultVoiceFailsAtTheLookupAndTheStreamIsNeverMade) {
    auto& tts = manager();
    tts.initialize();
    // Only calls that fall back on the default voice fail. An explicit "alba" still streams.
    tts.setDefaultVoice("nobody");
    EXPECT_THROW(tts.synthesize("Hi."), std::exception);
    EXPECT_THROW(tts.synthesizeStreaming("Hi."), std::exception);
    EXPECT_THROW(tts.makeSession(), std::exception);
    auto stream = tts.synthesizeStreaming("Hi.", "alba");
    EXPECT_TRUE(stream.next().has_value());
}

TEST_F(PocketTtsManagerTest, SynthesizeToFileReplacesTheFileOnlyWhenTheSynthesisSucceeds) {
    auto& tts = manager();
    tts.initialize();
    const auto file = root / "speech.wav";
    root.write("speech.wav", "the user's old file");
    // The earlier file content is replaced by a RIFF WAV on success. The later failed call must
    // leave the written file byte for byte unchanged.
    tts.synthesizeToFile("Hi.", file, std::nullopt, 0.7F, false);
    const auto written = platform::foundation::FileSystem::readFile(file);
    EXPECT_EQ(written.substr(0, 4), "RIFF");
    EXPECT_GT(written.size(), 44U);
    tts.setDefaultVoice("nobody");
    EXPECT_THROW(tts.synthesizeToFile("Hi.", file), std::exception);
    EXPECT_EQ(platform::foundation::FileSystem::readFile(file), written);
}

TEST_F(PocketTtsManagerTest, VoicesAreClonedWithoutInitializeAndSavedAndLoaded) {
    auto& tts = manager();
    EXPECT_FALSE(tts.isVoiceCloningAvailable());
    // Cloning works before initialize and does not make the manager available.
    const auto fromSamples = tts.cloneVoice(recording());
    EXPECT_EQ(fromSamples.promptLength, 16);  // 30000 samples: 15.6 frames, rounded up
    EXPECT_FALSE(tts.isAvailable());

    const auto audio = root / "speaker.wav";
    testing_audio::writeAudioFile(audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 24000, recording());
    const auto saved = root / "speaker.voice";
    const auto voice = tts.cloneVoiceToFile(audio, saved);
    EXPECT_EQ(voice, fromSamples);
    EXPECT_EQ(tts.loadClonedVoice(saved), voice);
    tts.saveClonedVoice(voice, root / "again.voice");
    // A saved voice takes 4096 bytes per prompt frame, so 16 frames make 65536 bytes.
    EXPECT_EQ(fs::file_size(root / "again.voice"), 16U * 4096);
    // 100 samples fall far below the 1.0 s minimum, and the message reports their duration to two
    // decimals.
    EXPECT_EQ(failure([&] { tts.cloneVoice(std::vector<float>(100)); }),
              "Processing failed: Audio too short for voice cloning: 0.00s (minimum 1.0s required)");
    EXPECT_THROW(tts.cloneVoiceToFile(audio, root / "no-such-folder" / "x.voice"), std::exception);
}

TEST_F(PocketTtsManagerTest, ClonedVoicesSpeakThroughEveryEntry) {
    auto& tts = manager();
    tts.initialize();
    const auto voice = tts.cloneVoice(recording());
    EXPECT_GT(tts.synthesize("Hi.", voice, 0.7F, true).size(), 44U);
    auto stream = tts.synthesizeStreaming("Hi.", voice);
    EXPECT_TRUE(stream.next().has_value());
    // The session's frame stream is taken before any text is queued. It yields a frame once the
    // text is enqueued and the session is finished.
    auto session = tts.makeSession(voice, 0.7F, 5);
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->finish();
    EXPECT_TRUE(frames.next().has_value());
}

}  // namespace
}  // namespace tessaro
