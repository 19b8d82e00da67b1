/*
 * Tests SlidingWindowAsrSession with the real hub client, which downloads a scripted Parakeet v3
 * set and end-of-utterance sets from a loopback hub; counting requests shows when models are
 * fetched. A session keeps one recogniser and one engine per audio source over a shared model set.
 * createStream loads the models on first use, returns the existing recogniser for a known source,
 * and hands recognisers back already streaming. cleanup cancels streams, resets engines, forgets
 * the models and stops a creation that is still downloading. Overlapping creations for one source
 * make a single recogniser.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/EOU/EouTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/ParakeetScriptedModels.hpp"

#include <chrono>
#include <future>

using tessaro::AudioSource;
using tessaro::SlidingWindowAsrConfig;
using tessaro::SlidingWindowAsrError;
using tessaro::SlidingWindowAsrSession;
using tessaro::StreamingModelVariant;

namespace {

// The real hub client against a loopback hub serving the v3 set and the
// end-of-utterance sets; private user folders; captured log lines.
class SlidingWindowAsrSessionTest : public eoutest::EouFixture {
protected:
    SlidingWindowAsrSessionTest() {
        // The registry is reset and pointed at the loopback hub before any download, and offline
        // mode is turned off so that the client does reach it.
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
    }
    // Reset again so the hub's address does not outlive the fixture.
    ~SlidingWindowAsrSessionTest() override { tessaro::ModelRegistry::resetForTesting(); }

    static testsupport::HubRepository parakeet() {
        // A scripted v3 set whose vocabulary maps id 100 to '▁hello', served as a hub repository.
        return testsupport::scriptedParakeetSet(tessaro::AsrModelVersion::v3, testsupport::parakeetWordJoint({100}),
                                                {{100, "\u2581hello"}})
            .hubRepository();
    }
    void serveAll() {
        hub.serve(parakeet());
        // The 160 ms end-of-utterance set is what createEngine loads for its variant.
        hub.serve(testsupport::eouHubRepository({{tessaro::StreamingChunkSize::ms160, testsupport::EouModelOptions()}},
                                                testsupport::eouVocabularyJson(eoutest::pieces())));
    }
    // Files fetched from the v3 repository so far.
    std::size_t parakeetDownloads() const {
        // Requests under '/<remote path>/resolve/' are file downloads; rfind at position 0 tests
        // for that prefix.
        const std::string prefix = "/" + tessaro::remotePath(tessaro::Repo::parakeetV3) + "/resolve/";
        std::size_t count = 0;
        for (const auto& request : hub.requests()) count += request.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    testsupport::LoopbackHub hub;
};

TEST_F(SlidingWindowAsrSessionTest, TwoSourcesShareOneModelSetAndEachGetsItsOwnRecogniser) {
    serveAll();
    SlidingWindowAsrSession session;
    const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultPreset());
    // Counted after the first stream, so that the second can be shown to fetch nothing.
    const std::size_t downloads = parakeetDownloads();
    EXPECT_GT(downloads, 0u);
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(parakeetDownloads(), downloads);  // one download for both
    EXPECT_NE(microphone, system);
    EXPECT_EQ(microphone->source(), AudioSource::microphone);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(system->config(), SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(linesWith("Models already loaded, skipping initialization").size(), 1u);

    // The same source again: the first recogniser, whatever the configuration.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(4, 0.5)), microphone);
    EXPECT_EQ(linesWith("Stream already exists for source: microphone. Returning existing stream.").size(), 1u);
    EXPECT_EQ(session.activeStreams().size(), 2u);
    EXPECT_EQ(session.getStream(AudioSource::system), system);

    // Each is streaming already.
    std::vector<float> speech(16000 * 3, 0.0f);
    // No startStreaming call is needed; 3 s of silence is accepted, and finish flushes it.
    microphone->streamAudio(streamingtest::monoBuffer(speech));
    EXPECT_NO_THROW(microphone->finish());

    session.removeStream(AudioSource::system);
    // Removing the same source again is quiet, so only one removal is logged.
    session.removeStream(AudioSource::system);
    EXPECT_EQ(linesWith("Removed stream for source: system").size(), 1u);
    EXPECT_EQ(session.getStream(AudioSource::system), nullptr);
    session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, AnInvalidConfigurationFailsAfterTheModelsLoaded) {
    serveAll();
    SlidingWindowAsrSession session;
    SlidingWindowAsrConfig tooLong;
    // A left context of 3 s is invalid; the error comes after loading, leaving no stream but
    // keeping the models.
    tooLong.leftContextSeconds = 3;
    try {
        session.createStream(AudioSource::system, tooLong);
        ADD_FAILURE();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    EXPECT_TRUE(session.activeStreams().empty());
    const std::size_t downloads = parakeetDownloads();
    session.createStream(AudioSource::system, SlidingWindowAsrConfig());
    EXPECT_EQ(parakeetDownloads(), downloads);  // the set stayed loaded
    session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, EnginesAndStreamsAreCancelledResetAndForgottenByCleanup) {
    serveAll();
    SlidingWindowAsrSession session;
    // The engine is created for the 160 ms variant and named after it.
    const auto engine = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    EXPECT_EQ(engine->displayName(), "Parakeet EOU 120M (160ms)");
    EXPECT_EQ(linesWith("Creating Parakeet EOU 120M (160ms) engine for source: microphone").size(), 1u);
    // Another variant for the same source: the engine it has.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);
    EXPECT_EQ(linesWith("Engine already exists for source: microphone. Returning existing engine.").size(), 1u);
    const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig());
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig());
    // Taken before cleanup, so it shows that cleanup cancels the stream.
    auto updates = microphone->transcriptionUpdates();

    session.cleanup();
    EXPECT_EQ(updates.next(), std::nullopt);  // cancelled
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
    for (const char* line : {"Cancelled stream for source: microphone", "Cancelled stream for source: system",
                             "Reset engine for source: microphone", "SlidingWindowAsrSession cleanup complete"}) {
        EXPECT_EQ(linesWith(line).size(), 1u) << line;
    }
    // The models are loaded again for the next stream.
    const std::size_t downloads = parakeetDownloads();
    // After cleanup the next stream loads the models again, which is logged a second time; the
    // download count is only required not to fall.
    session.createStream(AudioSource::system, SlidingWindowAsrConfig());
    EXPECT_EQ(linesWith("Loading ASR models for session...").size(), 2u);
    EXPECT_GE(parakeetDownloads(), downloads);
    session.cleanup();
}

TEST_F(SlidingWindowAsrSessionTest, CleanupDuringASlowDownloadCancelsTheCreation) {
    // A large generated weight file served slowly keeps the download going while cleanup runs.
    testsupport::HubRepository slow = parakeet();
    slow.generatedFile("Encoder.mlmodelc/weights/weight.bin", 64ull << 20);
    slow.throttle(200000);
    hub.serve(slow);
    SlidingWindowAsrSession session;
    auto creation = std::async(std::launch::async, [&] {
        return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig());
    });
    // More than two requests means the download is under way before cleanup is called.
    ASSERT_TRUE(testsupport::eventually([&] { return hub.requests().size() > 2; }, std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    session.cleanup();
    // cleanup must not wait for the throttled download to end; 20 s bounds it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The interrupted creation ends with CancellationError and adds no stream.
    EXPECT_THROW(creation.get(), tessaro::CancellationError);
    EXPECT_TRUE(session.activeStreams().empty());
}


TEST_F(SlidingWindowAsrSessionTest, OverlappingCreationsForOneSourceMakeOneRecogniser) {
    testsupport::HubRepository slow = parakeet();
    slow.generatedFile("Encoder.mlmodelc/weights/weight.bin", 2ull << 20);
    slow.throttle(8000);  // a second of download for the second call to overlap
    hub.serve(slow);
    SlidingWindowAsrSession session;
    const auto create = [&] {
        return std::async(std::launch::async,
                          [&] { return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig()); });
    };
    auto first = create();
    // The second call starts only after the first has reached the hub, so both are inside creation
    // at once.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requests().empty(); }, std::chrono::seconds(30)));
    auto second = create();
    const auto made = first.get();
    // Both calls get the same recogniser: one creates it, and the other logs that it already
    // exists.
    EXPECT_EQ(second.get(), made);
    EXPECT_EQ(linesWith("Creating new stream for source: microphone").size(), 1u);
    EXPECT_EQ(linesWith("Stream already exists for source: microphone. Returning existing stream.").size(), 1u);
    EXPECT_EQ(session.activeStreams().size(), 1u);
    session.cleanup();
}

}  // namespace
