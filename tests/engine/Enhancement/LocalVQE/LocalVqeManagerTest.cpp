/*
 * Tests LocalVqeManager against a scripted model whose output is its input scaled by 0.5, which is
 * why every expectation compares to halved(...). The tests check that configurations map to file
 * names and variant keys, and that buffers, audio files and concurrent calls come back the same
 * length as their input. They also cover a missing model, a missing folder bundle and a wrong
 * block size. A hub fixture serves bundles into a cache, which also tests re-fetching a cached
 * bundle that fails to load.
 */
#include "engine/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeManager.hpp"
#include "tests/engine/Enhancement/LocalVQE/ScriptedLocalVqeModel.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <thread>

using tessaro::LocalVqeChunk;
using tessaro::LocalVqeConfig;
using tessaro::LocalVqeError;
using tessaro::LocalVqeManager;
using tessaro::LocalVqeVariant;

namespace {

namespace fs = std::filesystem;

// The scripted model is registered before a bundle of that kind is written and loaded; the bundle
// declares a block of 4096 samples per call, which matches the default configuration.
std::shared_ptr<platform::ml::MLModel> model4096() {
    vqetest::registerOnce();
    const testsupport::TemporaryFolder folder;
    platform::ml::writeScriptedBundle(folder / "m.mlmodelc", {"scripted-localvqe", {{"block", "4096"}}});
    return platform::ml::MLModel::load(folder / "m.mlmodelc");
}

std::vector<float> halved(const std::vector<float>& samples) {
    std::vector<float> out;
    // The expected output of the scripted model: each sample multiplied by 0.5.
    for (float sample : samples) out.push_back(0.5f * sample);
    return out;
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    // Values cycle through 0 to 0.499 in steps of 0.001; for example, i = 501 gives 0.001. This
    // keeps the signal small while still being nonconstant.
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.001f * static_cast<float>(i % 500);
    return samples;
}

}  // namespace

TEST(LocalVqeManagerTest, ConfigurationsNameTheirFilesAndKeys) {
    const auto standard = LocalVqeConfig::defaultConfig();
    EXPECT_EQ(standard.modelFile(), "localvqe-v1.3-4.8M-256ms.mlmodelc");
    // The default is the v1.3 batch configuration, which processes 4096 samples per model call.
    EXPECT_EQ(tessaro::samplesPerCall(standard.chunk), 4096);
    EXPECT_EQ(standard.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    // All four variant and chunk combinations, each with its expected bundle file name and key.
    const std::vector<std::tuple<LocalVqeVariant, LocalVqeChunk, std::string, std::string>> pairs{
        {LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, "localvqe-v1.3-4.8M-16ms.mlmodelc", "v1.3-16ms"},
        {LocalVqeVariant::v13, LocalVqeChunk::batch256ms, "localvqe-v1.3-4.8M-256ms.mlmodelc", "v1.3-256ms"},
        {LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, "localvqe-v1.2-1.3M-16ms.mlmodelc", "v1.2-16ms"},
        {LocalVqeVariant::v12, LocalVqeChunk::batch256ms, "localvqe-v1.2-1.3M-256ms.mlmodelc", "v1.2-256ms"},
    };
    for (const auto& [variant, chunk, file, key] : pairs) {
        const LocalVqeConfig config{variant, chunk, platform::ml::MLComputeUnits::cpuOnly};
        EXPECT_EQ(config.modelFile(), file);
        EXPECT_EQ(config.variantKey(), key);
    }
}

TEST(LocalVqeManagerTest, BuffersAndFilesComeOutAlignedWithTheirInput) {
    LocalVqeManager manager(LocalVqeConfig::defaultConfig(), model4096());
    // Empty input produces empty output, not an error.
    EXPECT_TRUE(manager.process(std::vector<float>()).empty());
    const auto mic = ramp(10000);
    // 10000 is not a multiple of 4096, yet the whole input comes back, so process must emit the
    // held and partial tail itself.
    EXPECT_EQ(manager.process(mic), halved(mic));
    try {
        // Mic and reference lengths differ by one sample; the message reports both counts.
        manager.process(std::vector<float>(16000, 0.1f), std::vector<float>(15999, 0.0f));
        ADD_FAILURE() << "accepted";
    } catch (const LocalVqeError& error) {
        EXPECT_STREQ(error.what(), "LocalVQE mic (16000) and reference (15999) sample counts differ");
    }

    const testsupport::TemporaryFolder folder;
    const auto micFile = folder / "mic.wav";
    const auto longer = folder / "longer.wav";
    testing_audio::writeAudioFile(micFile, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000,
                                  testing_audio::interleavedTone(1, 16000, 9000, 300.0));
    testing_audio::writeAudioFile(longer, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 16000,
                                  testing_audio::interleavedTone(1, 16000, 12000, 200.0));
    // Converting the file first and then processing the samples must match processing the file
    // path directly.
    const auto converted = tessaro::AudioConverter().resampleAudioFile(micFile);
    const auto fromFile = manager.process(micFile, std::nullopt);
    EXPECT_EQ(fromFile, manager.process(converted));
    EXPECT_EQ(manager.process(micFile, longer), fromFile);  // the model ignores the reference
    // A file that does not exist surfaces the audio layer's error type instead of being wrapped.
    EXPECT_THROW(manager.process(folder / "missing.wav", std::nullopt), platform::audio::AudioFileError);

    // Two calls at once each run on a stream of their own.
    std::vector<float> first, second;
    // Both threads share one manager; each must get exactly the halved version of its own input,
    // with no mixing between calls.
    std::thread a([&] { first = manager.process(mic); });
    std::thread b([&] { second = manager.process(ramp(5000)); });
    a.join();
    b.join();
    EXPECT_EQ(first, halved(mic));
    EXPECT_EQ(second, halved(ramp(5000)));
}

TEST(LocalVqeManagerTest, ModelsComeFromAFolderOrAreMissing) {
    // A manager built with a null model reports itself unavailable and refuses to make streams.
    LocalVqeManager none(LocalVqeConfig::defaultConfig(), std::shared_ptr<platform::ml::MLModel>());
    EXPECT_FALSE(none.isAvailable());
    try {
        none.makeStream();
        ADD_FAILURE() << "made a stream";
    } catch (const LocalVqeError& error) {
        EXPECT_STREQ(error.what(), "LocalVQE not initialized");
    }
    vqetest::registerOnce();
    const testsupport::TemporaryFolder folder;
    try {
        // The folder does not yet hold the default bundle, so construction fails.
        LocalVqeManager missing(LocalVqeConfig::defaultConfig(), folder.path());
        ADD_FAILURE() << "loaded";
    } catch (const LocalVqeError& error) {
        const std::string prefix = "Failed to load LocalVQE model: " +
                                   (folder / "localvqe-v1.3-4.8M-256ms.mlmodelc").string() + ": ";
        // rfind(prefix, 0) == 0 checks that the message starts with the prefix; the loader's own
        // reason after it is not fixed.
        EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
    }
    // Writing the bundle under the default file name makes the same folder loadable.
    platform::ml::writeScriptedBundle(folder / "localvqe-v1.3-4.8M-256ms.mlmodelc",
                                      {"scripted-localvqe", {{"block", "4096"}}});
    LocalVqeManager loaded(LocalVqeConfig::defaultConfig(), folder.path());
    EXPECT_EQ(loaded.process(ramp(5000)), halved(ramp(5000)));
    // A model of another block size fails on use.
    LocalVqeManager wrong(LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms,
                                         platform::ml::MLComputeUnits::cpuOnly},
                          model4096());
    // Construction succeeds, but the first process call fails because the model's 4096-sample
    // block does not match what the 16 ms configuration expects.
    EXPECT_THROW(wrong.process(ramp(10)), LocalVqeError);
}

class LocalVqeManagerHubTest : public hubtest::HubFixture {};

TEST_F(LocalVqeManagerHubTest, LoadsThroughTheHubWithTheVariantKey) {
    vqetest::registerOnce();
    hub.serve(testsupport::HubRepository("Norvale/localvqe-coreml")
                  .bundle("localvqe-v1.2-1.3M-16ms.mlmodelc", {"scripted-localvqe", {}}));
    const LocalVqeConfig config{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, platform::ml::MLComputeUnits::cpuOnly};
    // With no model given, the manager fetches the bundle through the fixture's hub and stores it
    // under the fixture's data folder, as the next line checks.
    LocalVqeManager manager(config, nullptr, noWait());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(temporary / "data" / "Tessaro" / "Models" / "localvqe" / "localvqe-v1.2-1.3M-16ms.mlmodelc"));
    // Exactly one load-time log line is written, and it ends with the seconds unit.
    const auto lines = linesWith("LocalVQE v1.2/16ms loaded in ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].back(), 's');
    EXPECT_EQ(manager.process(ramp(1000)), halved(ramp(1000)));
}

TEST_F(LocalVqeManagerHubTest, ACachedBundleThatCannotLoadIsFetchedAgainAndASecondFailureIsReported) {
    vqetest::registerOnce();
    hubtest::ScriptedModels::registerOnce();
    // The cache location where the manager looks for and stores a bundle before fetching it.
    const auto cacheOf = [&](const std::string& file) {
        return temporary / "data" / "Tessaro" / "Models" / "localvqe" / file;
    };
    const std::string good = "localvqe-v1.2-1.3M-16ms.mlmodelc";
    const std::string broken = "localvqe-v1.3-4.8M-16ms.mlmodelc";
    // A cached copy that the test expects to fail on its first load, so the manager must purge it
    // and fetch the hub's version.
    platform::ml::writeScriptedBundle(cacheOf(good), hubtest::flakyModel("cached-good", 1));
    hub.serve(testsupport::HubRepository("Norvale/localvqe-coreml")
                  .bundle(good, {"scripted-localvqe", {}})
                  .bundle(broken, {"no-such-scripted-model", {}}));

    LocalVqeManager recovered({LocalVqeVariant::v12, LocalVqeChunk::realtime16ms, platform::ml::MLComputeUnits::cpuOnly},
                              nullptr, noWait());
    // The cached bundle was tried once, its failure was logged once, and the fetched bundle then
    // works.
    EXPECT_EQ(hubtest::ScriptedModels::loadsOf("cached-good"), 1);
    EXPECT_EQ(linesWith("First load failed: The model cannot run on this runtime.").size(), 1u);
    EXPECT_EQ(recovered.process(ramp(1000)), halved(ramp(1000)));

    // The hub serves a broken bundle too: what the caller sees is the load after the purge.
    platform::ml::writeScriptedBundle(cacheOf(broken), hubtest::flakyModel("cached-broken", 1));
    try {
        LocalVqeManager failing({LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, platform::ml::MLComputeUnits::cpuOnly},
                                nullptr, noWait());
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& error) {
        // The cached broken bundle is tried once, and the reported error names the model kind of
        // the re-fetched bundle, not the cached one.
        EXPECT_EQ(hubtest::ScriptedModels::loadsOf("cached-broken"), 1);
        EXPECT_NE(std::string(error.what()).find("no-such-scripted-model"), std::string::npos) << error.what();
    }
}
