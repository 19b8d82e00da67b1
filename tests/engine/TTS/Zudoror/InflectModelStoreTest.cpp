/*
 * Tests InflectModelStore, which for one variant finds or downloads the model folder
 * root/inflect-v2-coreml/<variant>. loadIfNeeded loads the encoder, and synthesizer buckets load
 * on first use from the smallest frame count that holds the request. The fixture points
 * ModelRegistry at a loopback hub, clears offline mode, redirects HOME and XDG_CACHE_HOME into a
 * temporary folder, and resets the scripted load counters. The destructor undoes the process-wide
 * settings. Tests check requests, load counts and log lines, so a maintainer can see when the disk
 * or the hub is touched.
 */
#include "engine/TTS/Zudoror/Assets/InflectModelStore.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/Zudoror/InflectError.hpp"
#include "tests/engine/TTS/Zudoror/InflectFailure.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/InflectScriptedModels.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::InflectError;
using tessaro::InflectModelStore;
using tessaro::InflectVariant;
namespace scripted = testsupport::inflect;
using scripted::failure;

class InflectModelStoreTest : public ::testing::Test {
protected:
    InflectModelStoreTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        scripted::reset();
    }
    // Restores the process-wide flag and registry so later tests do not inherit them.
    ~InflectModelStoreTest() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // Folder that holds one variant's models inside the test's models root.
    fs::path repoDirectory(const std::string& variant = "micro") const {
        return models.path() / "inflect-v2-coreml" / variant;
    }
    InflectModelStore store(InflectVariant variant = InflectVariant::micro,
                            MLComputeUnits units = MLComputeUnits::cpuOnly) const {
        return InflectModelStore(variant, models.path(), units);
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder home;
    testsupport::TemporaryFolder models;
    testsupport::ProcessEnvironment environment;
};

TEST_F(InflectModelStoreTest, FrameCountsPickTheSmallestBucketThatHoldsThem) {
    scripted::writeModels(repoDirectory());
    auto subject = store();
    subject.loadIfNeeded();
    // Buckets seen here: 256, 384, 640, 1024 and 2048; 1025 jumps straight to 2048, and 600 takes
    // 640.
    const std::vector<std::pair<std::int64_t, int>> rows{{1, 256},    {256, 256},   {257, 384},  {1024, 1024},
                                                         {1025, 2048}, {2048, 2048}, {600, 640}};
    for (const auto& [frames, bucket] : rows) {
        const auto chosen = subject.synthesizer(frames);
        EXPECT_EQ(chosen.frames, bucket) << frames;
        EXPECT_TRUE(chosen.model->modelDescription().inputDescriptionsByName.contains("z_p"));
    }
    // One frame past the largest bucket is refused with both counts.
    EXPECT_EQ(failure([&] { subject.synthesizer(2049); }, InflectError::Case::durationOverflow),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    // 1025 and 2048 share f2048, loaded once; f896 is never needed.
    EXPECT_EQ(scripted::loads("f2048"), 1);
    EXPECT_EQ(scripted::loads("f896"), 0);
}

TEST_F(InflectModelStoreTest, PresentModelsLoadWithoutRequestsAndBucketsLoadOnce) {
    scripted::writeModels(repoDirectory());
    testsupport::CapturedLog log("InflectModelStore");
    auto subject = store(InflectVariant::micro, MLComputeUnits::cpuAndGPU);
    // Before loadIfNeeded, the encoder and the buckets are both refused.
    EXPECT_EQ(failure([&] { subject.encoder(); }, InflectError::Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
    EXPECT_EQ(failure([&] { subject.synthesizer(10); }, InflectError::Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
    subject.loadIfNeeded();
    subject.loadIfNeeded();
    // The files are already present, so neither load asks the hub.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(subject.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    const auto first = subject.synthesizer(300);
    // The second request touches no disk.
    fs::remove_all(repoDirectory() / "synthesizer_f384.mlmodelc");
    const auto second = subject.synthesizer(384);
    EXPECT_EQ(first.model, second.model);
    EXPECT_EQ(first.model->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(scripted::loads("encoder"), 1);
    EXPECT_EQ(scripted::loads("f384"), 1);
    // One line for the encoder and one for the single bucket load.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Zudoror micro encoder loaded from " + repoDirectory().string(),
                                  "Zudoror micro synthesizer bucket f384 loaded"}));
}

TEST_F(InflectModelStoreTest, UnloadDropsTheModelsButBucketsLoadAgain) {
    scripted::writeModels(repoDirectory());
    testsupport::CapturedLog log("InflectResourceDownloader");
    auto subject = store();
    subject.loadIfNeeded();
    // The downloader logs the cache hit under its own category.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Zudoror micro models found in cache at " +
                                                        repoDirectory().string()}));
    subject.synthesizer(100);
    subject.unload();
    EXPECT_EQ(failure([&] { subject.encoder(); }, InflectError::Case::notInitialized),
              "Zudoror backend is not initialized; call initialize() first.");
    // After unload a bucket loads again without loadIfNeeded, so f256 counts two loads, while the
    // encoder stays refused.
    EXPECT_EQ(subject.synthesizer(100).frames, 256);
    EXPECT_EQ(scripted::loads("f256"), 2);
    subject.loadIfNeeded();
    // loadIfNeeded loads the encoder a second time.
    EXPECT_EQ(scripted::loads("encoder"), 2);
}

TEST_F(InflectModelStoreTest, OneMissingFileBringsTheVariantFolderFromTheHub) {
    hub.serve(scripted::repository());
    // A nano folder with 128 channels, missing one bucket, so the store must fetch the folder
    // again.
    scripted::writeModels(repoDirectory("nano"), {.channels = 128}, {.channels = 128});
    fs::remove_all(repoDirectory("nano") / "synthesizer_f2048.mlmodelc");
    testsupport::CapturedLog log("InflectResourceDownloader");
    auto subject = store(InflectVariant::nano);
    subject.loadIfNeeded();
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(fs::exists(repoDirectory("nano") / "synthesizer_f2048.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(repoDirectory("micro")));
    // Every file request must stay inside the nano folder of the main revision; micro is never
    // created.
    for (const auto& request : hub.requests()) {
        if (request.path.find("/resolve/") != std::string::npos) {
            EXPECT_NE(request.path.find("/resolve/main/nano/"), std::string::npos) << request.path;
        }
    }
    EXPECT_EQ(subject.synthesizer(2048).frames, 2048);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Downloading Zudoror nano CoreML models from HuggingFace\u2026"}));
}

TEST_F(InflectModelStoreTest, DefaultRootIsTheModelsFolderOfTheSynthesisCache) {
    hub.serve(scripted::repository());
    // With no root given, the models go under XDG_CACHE_HOME/tessaro/Models.
    InflectModelStore subject(InflectVariant::micro, std::nullopt, MLComputeUnits::cpuOnly);
    subject.loadIfNeeded();
    EXPECT_TRUE(fs::exists(home / "cache/tessaro/Models/inflect-v2-coreml/micro/encoder.mlmodelc"));
}

TEST_F(InflectModelStoreTest, HubFailuresOfflineAndCancellationAreDownloadFailures) {
    // A repository under another name, so the expected files cannot be found.
    hub.serve(testsupport::HubRepository("Norvale/other"));
    auto subject = store();
    const auto missing = failure([&] { subject.loadIfNeeded(); }, InflectError::Case::downloadFailed);
    EXPECT_TRUE(missing.starts_with("Zudoror model download failed: ")) << missing;
    EXPECT_THROW(subject.encoder(), InflectError);

    hub.serve(scripted::repository());
    std::stop_source cancelled;
    // A stop already requested before the call.
    cancelled.request_stop();
    EXPECT_NE(failure([&] { subject.loadIfNeeded(cancelled.get_token()); }, InflectError::Case::downloadFailed), "");

    tessaro::HFClient::setOfflineMode(true);
    EXPECT_NE(failure([&] { subject.loadIfNeeded(); }, InflectError::Case::downloadFailed), "");
    tessaro::HFClient::setOfflineMode(false);
    // A failed load leaves nothing behind: the next call starts again.
    subject.loadIfNeeded();
    EXPECT_NO_THROW(subject.encoder());
}

TEST_F(InflectModelStoreTest, MissingAndUnloadableModels) {
    scripted::writeModels(repoDirectory());
    fs::remove_all(repoDirectory() / "encoder.mlmodelc");
    models.write(repoDirectory() / "encoder.mlmodelc/coremldata.bin", "not a model");
    auto broken = store();
    // An encoder folder holding text fails to load as a corrupted model, and the store stays
    // unloaded.
    const auto corrupted = failure([&] { broken.loadIfNeeded(); }, InflectError::Case::corruptedModel);
    EXPECT_TRUE(corrupted.starts_with("Zudoror model encoder.mlmodelc failed to load: ")) << corrupted;
    EXPECT_THROW(broken.encoder(), InflectError);

    scripted::writeModels(repoDirectory());
    auto subject = store();
    subject.loadIfNeeded();
    // Removed after loadIfNeeded, so the bucket for 500 frames (f512) is reported missing instead
    // of being downloaded.
    fs::remove_all(repoDirectory() / "synthesizer_f512.mlmodelc");
    EXPECT_EQ(failure([&] { subject.synthesizer(500); }, InflectError::Case::modelFileNotFound),
              "Zudoror model file not found: synthesizer_f512.mlmodelc");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(InflectModelStoreTest, ConcurrentRequestsForOneBucketShareOneLoad) {
    scripted::writeModels(repoDirectory());
    auto subject = store();
    subject.loadIfNeeded();
    // Six threads ask for 700 frames at once; the jthreads join when the block ends.
    std::vector<InflectModelStore::Model> seen(6);
    {
        std::vector<std::jthread> callers;
        for (auto& slot : seen) callers.emplace_back([&] { slot = subject.synthesizer(700).model; });
    }
    for (const auto& model : seen) EXPECT_EQ(model, seen.front());
    // All six got the same model, and bucket f768 was loaded only once.
    EXPECT_EQ(scripted::loads("f768"), 1);
}

TEST_F(InflectModelStoreTest, UnloadIsNotBlockedByARunningDownload) {
    // Each file body takes at least 0.4 s, so the transfer outlasts the unload by far.
    hub.serve(scripted::repository().throttle(400'000));
    auto subject = store();
    std::atomic<bool> loaded = false;
    std::stop_source cancel;
    std::thread loader([&] {
        EXPECT_NE(failure([&] { subject.loadIfNeeded(cancel.get_token()); }, InflectError::Case::downloadFailed), "");
        loaded = true;
    });
    while (hub.requests().empty()) std::this_thread::yield();
    // unload returns while the loader is still downloading.
    subject.unload();
    EXPECT_FALSE(loaded);
    // Only the stop request lets the loader finish, with a download failure.
    cancel.request_stop();
    loader.join();
    EXPECT_THROW(subject.encoder(), InflectError);
}

}  // namespace
