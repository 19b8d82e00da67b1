/*
 * Tests fetching Nemotron model sets from a served hub repository. A default manager downloads
 * only the 2240ms set into its own folder under the models root; a second manager loads the 560ms
 * set into a root it is given. An encoder that returns all zeros at load time causes one purge and
 * re-download, and if the probe still returns zeros the load is refused. Calling cleanup during a
 * throttled download cancels the load quickly.
 */
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronHubFixture.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/support/Eventually.hpp"

#include <chrono>
#include <future>

using namespace nemotrontest;
using tessaro::NemotronChunkSize;

namespace {

using StreamingNemotronAsrManagerLoadingTest = NemotronHubFixture;

TEST_F(StreamingNemotronAsrManagerLoadingTest, TheRequestedSizeIsFetchedIntoItsFolderUnderTheModelsRoot) {
    hub.serve(repository(NemotronModelOptions().withScript({{0, {10}}})));
    StreamingNemotronAsrManager manager;
    manager.loadModels();
    // Only the requested size is downloaded; the 560ms folder must not exist afterwards.
    const fs::path folder = modelsRoot() / "nemotron-streaming" / "2240ms";
    for (const char* file : {"encoder/encoder_int8.mlmodelc/coremldata.bin", "decoder.mlmodelc/coremldata.bin",
                             "joint.mlmodelc/coremldata.bin", "tokenizer.json", "metadata.json"}) {
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    }
    EXPECT_FALSE(fs::exists(modelsRoot() / "nemotron-streaming" / "560ms"));
    EXPECT_EQ(linesWith("Loading Nemotron CoreML models from " + folder.string() + "...").size(), 1u);
    // 3840 samples make one chunk of the scripted set, and its frame 0 emits id 10, which gives
    // "hello".
    append(manager, 3840);
    EXPECT_EQ(manager.finish(), "hello");

    // Another size, into a given root, with its own geometry and the fused model.
    StreamingNemotronAsrManager small(std::nullopt, NemotronChunkSize::ms560);
    small.loadModels(temporary / "mine");
    EXPECT_TRUE(fs::exists(temporary / "mine" / "nemotron-streaming" / "560ms" / "metadata.json"));
    EXPECT_EQ(small.displayName(), "Nemotron 0.6B (560ms)");
    // Both loads use the fused decoder_joint model, so the line is logged once per manager.
    EXPECT_EQ(linesWith("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled").size(), 2u);
}

TEST_F(StreamingNemotronAsrManagerLoadingTest, AnAllZeroEncoderIsPurgedAndFetchedOnceThenRefused) {
    const auto repository = this->repository(NemotronModelOptions().withZeroEncoder());
    hub.serve(repository);
    StreamingNemotronAsrManager manager;
    try {
        manager.loadModels();
        ADD_FAILURE();
    } catch (const tessaro::ASRError& error) {
        EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::encoderInstantiationFailed);
        // rfind with position 0 checks that what() begins with this prefix.
        EXPECT_EQ(std::string(error.what()).rfind("Encoder ANE program failed to instantiate: Nemotron int8 encoder "
                                                  "returned all-zero output on a load-time probe",
                                                  0),
                  0u);
    }
    EXPECT_EQ(linesWith("Deleting cache and re-downloading").size(), 1u);
    // Two requests for the encoder file: the first download and the single re-download after the
    // purge.
    EXPECT_EQ(hub.requestsFor(repository.resolvePath("nemotron_coreml_2240ms/encoder/encoder_int8.mlmodelc/coremldata.bin"))
                  .size(),
              2u);
    append(manager, 3840);
    // After the refused load no models are installed, so processing fails.
    EXPECT_THROW(manager.processBufferedAudio(), tessaro::ASRError);
}

TEST_F(StreamingNemotronAsrManagerLoadingTest, CleanupDuringASlowDownloadCancelsTheLoad) {
    testsupport::HubRepository slow = repository(NemotronModelOptions());
    // 64 << 20 is 67108864 bytes, throttled so the download stays in progress while cleanup runs.
    slow.generatedFile("nemotron_coreml_2240ms/encoder/encoder_int8.mlmodelc/weights/weight.bin", 64ull << 20);
    slow.throttle(200000);
    hub.serve(slow);
    StreamingNemotronAsrManager manager;
    auto load = std::async(std::launch::async, [&] { manager.loadModels(); });
    // More than two requests means the download has started, so cleanup interrupts it partway
    // through and not before it begins.
    ASSERT_TRUE(testsupport::eventually([&] { return hub.requests().size() > 2; }, std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    manager.cleanup();
    // Well under the minutes the throttled file would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The loading thread ends with CancellationError and not with a generic failure.
    EXPECT_THROW(load.get(), tessaro::CancellationError);
    append(manager, 3840);
    // A cancelled load installs nothing.
    EXPECT_THROW(manager.processBufferedAudio(), tessaro::ASRError);
}

}  // namespace
