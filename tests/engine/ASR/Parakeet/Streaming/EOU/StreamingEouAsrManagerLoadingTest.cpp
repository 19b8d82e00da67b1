/*
 * Exercises model loading for the streaming end-of-utterance manager against a loopback hub that
 * serves scripted 160, 320 and 1280 ms folders. The fixture points the model registry at the hub
 * and forces online mode before each test, then resets both afterwards. The tests cover a first
 * fetch into the default folder followed by transcription, purging and refetching a bundle that
 * refuses its first load, failing offline with no models, and cancelling a throttled download
 * through cleanup. After each failure the manager still refuses to process audio.
 */
#include "tests/engine/ASR/Parakeet/Streaming/EOU/EouTestSupport.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <chrono>
#include <future>
#include <mutex>

using namespace eoutest;
using tessaro::CancellationError;
using tessaro::DownloadError;

namespace {

// The real hub client against a loopback hub serving the three chunk folders.
class StreamingEouAsrManagerLoadingTest : public EouFixture {
protected:
    StreamingEouAsrManagerLoadingTest() {
        // The reset comes first, so that setBaseURL applies to a freshly reset registry.
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
    }
    ~StreamingEouAsrManagerLoadingTest() override {
        // Offline mode is turned back off so that a test that enabled it does not carry it into
        // later tests.
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // Only the 160 ms folder uses the caller's options; the other two are plain sets with their
    // own chunk size.
    static testsupport::HubRepository repository(const EouModelOptions& small) {
        return testsupport::eouHubRepository(
            {{StreamingChunkSize::ms160, small},
             {StreamingChunkSize::ms320, EouModelOptions().withChunkSize(StreamingChunkSize::ms320)},
             {StreamingChunkSize::ms1280, EouModelOptions().withChunkSize(StreamingChunkSize::ms1280)}},
            testsupport::eouVocabularyJson(pieces()));
    }
    // The folder that a load with no target writes each size to, under the redirected models root.
    fs::path defaultFolder(const std::string& size) const {
        return modelsRoot() / "parakeet-eou-streaming" / "parakeet-eou-streaming" / size;
    }

    testsupport::LoopbackHub hub;
};

TEST_F(StreamingEouAsrManagerLoadingTest, FromAnEmptyRootTheModelsAreFetchedIntoThePinnedFolder) {
    hub.serve(repository(EouModelOptions().withScript({{{0, 0}, {10}}}).logging("hub-fetch")));
    StreamingEouAsrManager manager;
    // The progress vector is guarded by a mutex because the test does not assume which thread
    // calls the progress callback.
    std::mutex mutex;
    std::vector<double> progress;
    manager.loadModels(std::nullopt, std::nullopt, [&](const tessaro::DownloadProgress& value) {
        std::lock_guard lock(mutex);
        progress.push_back(value.fractionCompleted);
    });
    for (const char* file : {"streaming_encoder.mlmodelc/coremldata.bin", "decoder.mlmodelc/coremldata.bin",
                             "joint_decision.mlmodelc/coremldata.bin", "vocab.json"}) {
        EXPECT_TRUE(fs::exists(defaultFolder("160ms") / file)) << file;
    }
    // Only the requested 160 ms size is fetched; the other sizes stay absent.
    EXPECT_FALSE(fs::exists(defaultFolder("320ms")));
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(linesWith("Loading CoreML models from " + defaultFolder("160ms").string() + "...").size(), 1u);
    // 2560 samples is exactly one 160 ms chunk, enough for the scripted step at {0, 0} that emits
    // piece 10.
    append(manager, 2560);
    manager.processBufferedAudio();
    EXPECT_EQ(manager.getPartialTranscript(), "hello");

    // The other sizes come from their own folders; a given target replaces the base folder.
    StreamingEouAsrManager larger({}, StreamingChunkSize::ms320);
    larger.loadModels(temporary / "mine");
    // The 320 ms set lands in the target plus the repository folder name, one level shallower than
    // defaultFolder's doubled name.
    EXPECT_TRUE(fs::exists(temporary / "mine" / "parakeet-eou-streaming" / "320ms" / "vocab.json"));
}

TEST_F(StreamingEouAsrManagerLoadingTest, ACorruptBundleIsPurgedAndFetchedOnce) {
    // The 160 ms set refuses its first load, so one purge and one refetch happen before the
    // manager can transcribe.
    hub.serve(repository(EouModelOptions().withScript({{{0, 0}, {10}}}).refusingFirstLoad("purged-once")));
    StreamingEouAsrManager manager;
    manager.loadModels();
    EXPECT_EQ(linesWith("Deleting cache and re-downloading").size(), 1u);
    append(manager, 2560);
    EXPECT_EQ(manager.finish(), "hello");
}

TEST_F(StreamingEouAsrManagerLoadingTest, OfflineWithoutModelsFailsAndLeavesTheRecogniserUnloaded) {
    hub.serve(repository(EouModelOptions()));
    tessaro::HFClient::setOfflineMode(true);
    StreamingEouAsrManager manager;
    try {
        manager.loadModels();
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelMissing);
    }
    // No request reaches the hub in offline mode, so the failure comes from the missing local
    // files alone.
    EXPECT_TRUE(hub.requests().empty());
    append(manager, 2560);
    EXPECT_THROW(manager.processBufferedAudio(), tessaro::ASRError);
}

TEST_F(StreamingEouAsrManagerLoadingTest, CleanupDuringASlowDownloadCancelsTheLoad) {
    testsupport::HubRepository slow = repository(EouModelOptions());
    // A 64 MiB encoder weight file (64 << 20 = 67,108,864 bytes), served throttled, keeps the load
    // busy long enough to be cancelled.
    slow.generatedFile("160ms/streaming_encoder.mlmodelc/weights/weight.bin", 64ull << 20);
    slow.throttle(200000);
    hub.serve(slow);
    StreamingEouAsrManager manager;
    auto load = std::async(std::launch::async, [&] { manager.loadModels(); });
    // More than two requests show that the download is under way before cleanup is called; the
    // wait gives up after 30 seconds.
    ASSERT_TRUE(testsupport::eventually([&] { return hub.requests().size() > 2; }, std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    manager.cleanup();
    // Well under the minutes the throttled file would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The interrupted load surfaces as CancellationError from the background task, and the manager
    // is left unloaded, so processing throws ASRError.
    EXPECT_THROW(load.get(), CancellationError);
    append(manager, 2560);
    EXPECT_THROW(manager.processBufferedAudio(), tessaro::ASRError);
}

}  // namespace
