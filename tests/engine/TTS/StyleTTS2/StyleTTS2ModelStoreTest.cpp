/*
 * Exercises the StyleTTS2 model store against a fake model hub and a temporary model folder. It
 * covers when models load, in what order, with which compute units, how token counts pick a
 * bucketed model, and what state failure, unload and cancellation leave behind. The fixture
 * snapshots per-file load counters before an action and compares their growth afterwards, so each
 * test sees exactly which model files loaded and how often. Accessors throw notInitialized until
 * their model has loaded, and a part-way load failure keeps the models that loaded before it.
 */
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/support/CapturedLog.hpp"

#include <fstream>
#include <regex>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace fixtures = testsupport::styletts2;
using fixtures::errorOf;
using Case = StyleTTS2Error::Case;
using Units = platform::ml::MLComputeUnits;

class StyleTTS2ModelStoreTest : public fixtures::HubFixture {
protected:
    // This is the store's model folder inside the temporary root, and repoDir() reports this path
    // once models load.
    fs::path folder() const { return root / "styletts2"; }

    std::unique_ptr<StyleTTS2ModelStore> store(Units units = Units::all) const {
        // Each call builds a new store over the same root, so files a test wrote beforehand are
        // found there.
        return std::make_unique<StyleTTS2ModelStore>(root.path(), units);
    }

    // Snapshots the fixture's load counter for every known model file.
    static std::map<std::string, int> counts() {
        std::map<std::string, int> all;
        for (const auto& file : fixtures::allFiles()) all[file] = fixtures::loadCount(file);
        return all;
    }

    // Keeps only files whose counter changed, each mapped to the number of added loads. before
    // must hold every file, since at throws otherwise.
    static std::map<std::string, int> loadedSince(const std::map<std::string, int>& before) {
        std::map<std::string, int> grown;
        for (const auto& [file, count] : counts()) {
            if (count != before.at(file)) grown[file] = count - before.at(file);
        }
        return grown;
    }

    // The expected growth when each named file loaded exactly once.
    static std::map<std::string, int> once(const std::vector<std::string>& files) {
        std::map<std::string, int> loads;
        for (const auto& file : files) loads[file] = 1;
        return loads;
    }

    testsupport::TemporaryFolder root;
};

TEST_F(StyleTTS2ModelStoreTest, LoadsTheDefaultSetOnceInOrder) {
    hub->serve(fixtures::repository());
    auto subject = store();
    const auto before = counts();
    testsupport::CapturedLog log("StyleTTS2ModelStore");
    subject->loadIfNeeded();
    EXPECT_EQ(loadedSince(before), once(fixtures::defaultFiles()));
    EXPECT_EQ(subject->repoDir(), folder());
    const auto messages = log.messages();
    // The log holds one opening line, one "Loaded" line for each of the eight default models in
    // load order, and a timing line with two decimals.
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_EQ(messages[0], "Loading StyleTTS2 CoreML models from " + folder().string() + "\u2026");
    for (std::size_t index = 0; index < 8; ++index) {
        EXPECT_EQ(messages[index + 1], "Loaded " + fixtures::defaultFiles()[index]);
    }
    EXPECT_TRUE(std::regex_match(messages[9], std::regex("StyleTTS2 default models loaded in [0-9]+\\.[0-9]{2}s")))
        << messages[9];

    // A second call must neither load anything again nor send another hub request.
    const auto requests = hub->requests().size();
    subject->loadIfNeeded();
    EXPECT_EQ(loadedSince(before), once(fixtures::defaultFiles()));
    EXPECT_EQ(hub->requests().size(), requests);
}

TEST_F(StyleTTS2ModelStoreTest, ComputeUnitsArePerModelUnlessCpuOnly) {
    fixtures::writeModels(folder());
    struct Row {
        std::function<StyleTTS2ModelStore::Model(StyleTTS2ModelStore&)> model;
        Units units;
    };
    const std::vector<Row> rows{
        {[](StyleTTS2ModelStore& s) { return s.textEncoder(); }, Units::cpuOnly},
        {[](StyleTTS2ModelStore& s) { return s.bert(); }, Units::all},
        {[](StyleTTS2ModelStore& s) { return s.refEncoder(); }, Units::cpuAndGPU},
        {[](StyleTTS2ModelStore& s) { return s.fusedDiffusionSampler(); }, Units::all},
        {[](StyleTTS2ModelStore& s) { return s.durationPredictor(); }, Units::cpuOnly},
        {[](StyleTTS2ModelStore& s) { return s.fusedF0nHarSource(); }, Units::cpuOnly},
        {[](StyleTTS2ModelStore& s) { return s.decoderPre(); }, Units::cpuAndNeuralEngine},
        {[](StyleTTS2ModelStore& s) { return s.decoderUpsample(); }, Units::cpuOnly},
        {[](StyleTTS2ModelStore& s) { return s.bertModel(100); }, Units::all},
        {[](StyleTTS2ModelStore& s) { return s.samplerModel(200); }, Units::all},
    };
    // The store's units matter only when they are cpuOnly, which forces every model onto the CPU.
    // Otherwise each model keeps its own units, even when the store asks for cpuAndGPU.
    for (const Units storeUnits : {Units::all, Units::cpuAndGPU, Units::cpuOnly}) {
        auto subject = store(storeUnits);
        subject->loadIfNeeded();
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const Units expected = storeUnits == Units::cpuOnly ? Units::cpuOnly : rows[index].units;
            EXPECT_EQ(rows[index].model(*subject)->configuration().computeUnits, expected)
                << "row " << index << " store " << platform::ml::computeUnitsName(storeUnits);
        }
    }
    // The models were written into the folder beforehand, so loading never reaches the hub.
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(StyleTTS2ModelStoreTest, TokenCountsPickTheDefaultOrTheSmallestBucket) {
    hub->serve(fixtures::repository());
    auto subject = store();
    subject->loadIfNeeded();
    const auto before = counts();
    // Counts up to 57 get the default BERT and sampler; larger counts get the smallest of the 64,
    // 128 and 256 buckets that fits. Asking again returns the same handle, so each bucket loads
    // once.
    const std::vector<std::pair<int, std::string>> rows{
        {1, ""}, {57, ""}, {58, "_t64"}, {64, "_t64"}, {65, "_t128"}, {128, "_t128"}, {129, "_t256"}, {256, "_t256"}};
    for (const auto& [count, suffix] : rows) {
        const auto bert = subject->bertModel(count);
        const auto sampler = subject->samplerModel(count);
        EXPECT_EQ(bert == subject->bert(), suffix.empty()) << count;
        EXPECT_EQ(sampler == subject->fusedDiffusionSampler(), suffix.empty()) << count;
        EXPECT_EQ(subject->bertModel(count), bert) << count;
        EXPECT_EQ(subject->samplerModel(count), sampler) << count;
    }
    std::map<std::string, int> buckets;
    for (const std::string suffix : {"_t64", "_t128", "_t256"}) {
        buckets["bert_fp16" + suffix + ".mlmodelc"] = 1;
        buckets["fused_diffusion_sampler_fp16" + suffix + ".mlmodelc"] = 1;
    }
    // There are six loads, one per bucket for each model, and none for counts that use the
    // defaults.
    EXPECT_EQ(loadedSince(before), buckets);
    // 257 exceeds the largest bucket, and all three calls throw noBucketAvailable with the same
    // message.
    for (const auto& call : {std::function<void()>([&] { subject->bertModel(257); }),
                             std::function<void()>([&] { subject->samplerModel(257); }),
                             std::function<void()>([] { StyleTTS2ModelStore::resolveBucket(257); })}) {
        const auto error = errorOf(call);
        EXPECT_EQ(error.errorCase(), Case::noBucketAvailable);
        EXPECT_STREQ(error.what(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    }
    // resolveBucket maps every count up to 64, including zero and negative ones, to 64. Even so,
    // bertModel(1) above returned the default model, not the 64 bucket.
    for (const int count : {-5, 0, 1, 64}) EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(count), 64) << count;
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(65), 128);
    EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(256), 256);
}

TEST_F(StyleTTS2ModelStoreTest, NothingIsHandedOutBeforeLoading) {
    auto subject = store();
    // Every accessor, the bucketed ones and repoDir included, must refuse before loadIfNeeded, and
    // none may reach the hub.
    const std::vector<std::function<void()>> calls{
        [&] { subject->textEncoder(); },        [&] { subject->bert(); },
        [&] { subject->refEncoder(); },         [&] { subject->fusedDiffusionSampler(); },
        [&] { subject->durationPredictor(); },  [&] { subject->fusedF0nHarSource(); },
        [&] { subject->decoderPre(); },         [&] { subject->decoderUpsample(); },
        [&] { subject->bertModel(57); },        [&] { subject->samplerModel(1); },
        [&] { subject->bertModel(100); },       [&] { subject->repoDir(); }};
    for (const auto& call : calls) {
        const auto error = errorOf(call);
        EXPECT_EQ(error.errorCase(), Case::notInitialized);
        EXPECT_STREQ(error.what(), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    }
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(StyleTTS2ModelStoreTest, UnloadDropsModelsAndTheNextLoadReloadsThem) {
    fixtures::writeModels(folder());
    auto subject = store();
    subject->loadIfNeeded();
    subject->bertModel(100);
    // Unload drops every model, buckets included, but repoDir still reports the folder.
    subject->unload();
    EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(errorOf([&] { subject->decoderUpsample(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(subject->repoDir(), folder());
    const auto before = counts();
    subject->loadIfNeeded();
    subject->bertModel(100);
    // Reloading brings back the eight defaults, and asking for 100 tokens loads the 128 bucket
    // again, each exactly once.
    auto expected = once(fixtures::defaultFiles());
    expected["bert_fp16_t128.mlmodelc"] = 1;
    EXPECT_EQ(loadedSince(before), expected);
}

// A part-way failure keeps what loaded; the next call loads only what is missing.
TEST_F(StyleTTS2ModelStoreTest, FailedModelsAreReportedAndLoadedByTheNextCall) {
    fixtures::writeModels(folder());
    // Swaps one model's directory for one holding a file that is not a model, so loading it fails
    // as corrupted.
    const std::string broken = "duration_predictor_fp16.mlmodelc";
    fs::remove_all(folder() / broken);
    fs::create_directories(folder() / broken);
    std::ofstream(folder() / broken / "coremldata.bin") << "not a model";
    auto subject = store();
    const auto corrupted = errorOf([&] { subject->loadIfNeeded(); });
    EXPECT_EQ(corrupted.errorCase(), Case::corruptedModel);
    const std::string text = corrupted.what();
    EXPECT_EQ(text.rfind("StyleTTS2 model appears corrupted: " + broken + " (", 0), 0u) << text;
    // bert loads before the broken model and stays available, while the broken model and later
    // ones are not handed out.
    EXPECT_NO_THROW(subject->bert());
    EXPECT_EQ(errorOf([&] { subject->durationPredictor(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(errorOf([&] { subject->decoderPre(); }).errorCase(), Case::notInitialized);
    // The failure leaves the broken files on disk.
    EXPECT_TRUE(fs::exists(folder() / broken / "coremldata.bin"));

    fs::remove_all(folder() / broken);
    const std::string last = "decoder_upsample_fp16.mlmodelc";
    fs::remove_all(folder() / last);
    // Restores the repaired model and removes the last one. No repository is served in this test,
    // so the next load fails as a download failure.
    fixtures::writeModels(folder(), {}, {broken});
    const auto missing = errorOf([&] { subject->loadIfNeeded(); });
    EXPECT_EQ(missing.errorCase(), Case::downloadFailed);

    fixtures::writeModels(folder(), {}, {last});
    // The final load loads only the four models from the once-broken one onward; those the first
    // call loaded are not loaded again.
    const auto before = counts();
    subject->loadIfNeeded();
    EXPECT_EQ(loadedSince(before), (std::map<std::string, int>{{broken, 1},
                                                                {"fused_f0n_har_source.mlmodelc", 1},
                                                                {"decoder_pre_fp16.mlmodelc", 1},
                                                                {last, 1}}));
}

// The hub client checks the required files itself, so a model the repository lacks
// ends the download, before the store's own check.
TEST_F(StyleTTS2ModelStoreTest, ModelTheRepositoryLacksFailsTheDownload) {
    // The repository bundles every default model except decoder_pre.
    testsupport::HubRepository partial(fixtures::repoName);
    for (const auto& file : fixtures::defaultFiles()) {
        if (file != "decoder_pre_fp16.mlmodelc") partial.bundle(fixtures::subFolder + "/" + file, fixtures::stageFunction(file));
    }
    hub->serve(partial);
    auto subject = store();
    const auto error = errorOf([&] { subject->loadIfNeeded(); });
    // The hub client's message follows the store's prefix, and no model is handed out afterwards,
    // not even the first.
    EXPECT_EQ(error.errorCase(), Case::downloadFailed);
    EXPECT_STREQ(error.what(), "StyleTTS2 download failed: Model file not found: decoder_pre_fp16.mlmodelc");
    EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
}

TEST_F(StyleTTS2ModelStoreTest, BrokenBucketIsReportedAndStoresNothing) {
    // The defaults and the 64-token BERT bucket are on disk, while the sampler's 64 bucket is only
    // an empty directory.
    fixtures::writeModels(folder(), {}, fixtures::defaultFiles());
    fixtures::writeModels(folder(), {}, {"bert_fp16_t64.mlmodelc"});
    fs::create_directories(folder() / "fused_diffusion_sampler_fp16_t64.mlmodelc");
    auto subject = store();
    subject->loadIfNeeded();
    // The hub serves the repository only from here on, after the defaults have loaded from disk.
    hub->serve(fixtures::repository());
    // 60 tokens need the 64 bucket, and its empty directory reads as a corrupted model.
    const auto error = errorOf([&] { subject->samplerModel(60); });
    EXPECT_EQ(error.errorCase(), Case::corruptedModel);
    fs::remove_all(folder() / "fused_diffusion_sampler_fp16_t64.mlmodelc");
    // With the directory gone the same request succeeds, so the failed attempt left nothing
    // cached.
    EXPECT_NO_THROW(subject->samplerModel(60));
}

TEST_F(StyleTTS2ModelStoreTest, StopBetweenModelsCancelsTheLoad) {
    fixtures::writeModels(folder());
    auto subject = store();
    std::stop_source stop;
    // Stop is requested before the call, so loading is cancelled and not even the first model is
    // handed out.
    stop.request_stop();
    EXPECT_THROW(subject->loadIfNeeded(stop.get_token()), CancellationError);
    EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
}

}  // namespace
}  // namespace tessaro
