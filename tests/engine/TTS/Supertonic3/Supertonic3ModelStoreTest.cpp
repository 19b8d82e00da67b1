/*
 * Tests a store that downloads a Supertonic-3 repository from a loopback hub into a temporary
 * root, loads its CoreML bundles, and hands out the shared models plus a bucketed or dynamic
 * vector estimator. The fixture points the model registry at the test's hub and clears offline
 * mode before any store is built. Each test then drives loadIfNeeded, unload and the accessors.
 * The fixture bundles keep load counts, so a test snapshots them before a step and compares after
 * to see exactly which bundles a call loaded and how often. Failures are caught as
 * Supertonic3Error and checked by case, subject and text.
 */
#include "engine/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace fixtures = testsupport::supertonic3;
using Units = platform::ml::MLComputeUnits;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;
using Case = Supertonic3Error::Case;

// Bundle paths relative to the repository folder; they are also the keys of the load-count maps
// the tests compare.
const std::string textEncoder = "TextEncoder_v2.mlmodelc";
const std::string durationPredictor = "DurationPredictor_v2.mlmodelc";
const std::string vocoder = "Vocoder.mlmodelc";
const std::string fp16Estimator = "VectorEstimator_v2.mlmodelc";

// Builds the path of a bucketed estimator bundle; for example bucket 128 with the default
// quantization gives VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc.
std::string bucketFile(int bucket, const std::string& quantization = "int4") {
    return "VectorEstimatorVariants/VectorEstimator_v2_L" + std::to_string(bucket) + "_" + quantization + ".mlmodelc";
}

// Reports whether the action threw something RetryPolicy counts as a cancellation; a normal return
// or any other exception gives false.
bool isCancellation(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return RetryPolicy::isCancellation(std::current_exception());
    }
    return false;
}

// Returns the Supertonic3Error the action throws, and other exceptions propagate to the test; if
// nothing is thrown the test is failed and emptyText() only gives the caller a value to inspect.
Supertonic3Error errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Supertonic3Error& error) {
        return error;
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return Supertonic3Error::emptyText();
}

class Supertonic3ModelStoreTest : public ::testing::Test {
protected:
    // Registry and offline state are global, so each test resets them and routes the base URL to
    // its own hub; the destructor resets again so the next test starts clean.
    Supertonic3ModelStoreTest() {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
    }
    ~Supertonic3ModelStoreTest() override { ModelRegistry::resetForTesting(); }

    fs::path repositoryFolder() const { return root / "supertonic-3"; }

    // Every store gets the fixture's temporary root, so its downloads land in repositoryFolder().
    std::unique_ptr<Supertonic3ModelStore> store(VE option, Units units = Units::all) const {
        return std::make_unique<Supertonic3ModelStore>(root.path(), units, option);
    }

    // Load counts of every bundle, to compare before and after.
    static std::map<std::string, int> counts() {
        std::map<std::string, int> all;
        // Every bundle path is read, including ones never downloaded, so the key set never changes
        // and loadedSince can call at() on the earlier map without throwing.
        for (const auto& path : fixtures::bundlePaths()) all[path] = fixtures::loadCount(path);
        return all;
    }

    // The bundles whose load count grew since `before`, with how much.
    static std::map<std::string, int> loadedSince(const std::map<std::string, int>& before) {
        std::map<std::string, int> grown;
        for (const auto& [path, count] : counts()) {
            // Only changed entries are kept, so an empty map means nothing loaded; a bundle
            // counted 2 before and 3 now gives an entry of 1.
            if (count != before.at(path)) grown[path] = count - before.at(path);
        }
        return grown;
    }

    // Puts a loadable scripted bundle at the repository path, replacing a deleted or corrupted one
    // without going through the hub.
    void writeBundle(const std::string& path) const {
        platform::ml::writeScriptedBundle(repositoryFolder() / path, fixtures::bundleFunction(path));
    }

    // The hub serves fixture repositories over loopback and records requests; root is the store's
    // download root.
    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
};

TEST_F(Supertonic3ModelStoreTest, LoadsTheVariantsModelsOnceAndReadsTheConfiguration) {
    hub.serve(fixtures::repository());
    auto subject = store(VE::fp16Dynamic());
    // Before any load the configuration is the compile-time default.
    EXPECT_EQ(subject->config(), Supertonic3Config::defaults());
    const auto before = counts();
    testsupport::CapturedLog log("Supertonic3ModelStore");
    subject->loadIfNeeded();
    EXPECT_EQ(loadedSince(before),
              (std::map<std::string, int>{{textEncoder, 1}, {durationPredictor, 1}, {vocoder, 1}, {fp16Estimator, 1}}));
    // After loading, the values read from the served tts.json replace the defaults.
    EXPECT_EQ(subject->config(), (Supertonic3Config{{22050, 256}, {4, 16}}));
    EXPECT_EQ(subject->repoDir(), repositoryFolder());
    EXPECT_EQ(subject->unicodeIndexerURL(), repositoryFolder() / "unicode_indexer.json");
    const auto messages = log.messages();
    // One start line, one line per bundle in load order, then a timing line with two decimals.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0], "Loading Supertonic-3 CoreML models from " + repositoryFolder().string() + "\u2026");
    EXPECT_EQ(messages[1], "Loaded " + textEncoder);
    EXPECT_EQ(messages[2], "Loaded " + durationPredictor);
    EXPECT_EQ(messages[3], "Loaded " + vocoder);
    EXPECT_EQ(messages[4], "Loaded " + fp16Estimator);
    EXPECT_TRUE(std::regex_match(messages[5], std::regex("Supertonic-3 models loaded in [0-9]+\\.[0-9]{2}s")))
        << messages[5];

    // A second load must neither reload a bundle nor send a request, so both counts stay where the
    // first load left them.
    const auto requests = hub.requests().size();
    subject->loadIfNeeded();
    EXPECT_TRUE(loadedSince(before) == (std::map<std::string, int>{{textEncoder, 1}, {durationPredictor, 1},
                                                                    {vocoder, 1}, {fp16Estimator, 1}}));
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(Supertonic3ModelStoreTest, UnloadDropsTheModelsButKeepsFolderAndConfiguration) {
    hub.serve(fixtures::repository());
    auto subject = store(VE::aneBucketed(Q::int4));
    subject->loadIfNeeded();
    // Loads the 128 bucket, so the reload below can show that unload dropped it too.
    subject->vectorEstimator(100);
    // Unload drops the models only; repoDir and config stay readable afterwards without throwing.
    subject->unload();
    EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(errorOf([&] { subject->durationPredictor(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(errorOf([&] { subject->vocoder(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(subject->repoDir(), repositoryFolder());
    EXPECT_EQ(subject->config().ae.sampleRate, 22050);

    // After the reload every shared bundle and the bucket are loaded once more, the bucket only
    // when it is asked for.
    const auto before = counts();
    subject->loadIfNeeded();
    subject->vectorEstimator(100);
    EXPECT_EQ(loadedSince(before),
              (std::map<std::string, int>{{textEncoder, 1}, {durationPredictor, 1}, {vocoder, 1}, {bucketFile(128), 1}}));
}

TEST_F(Supertonic3ModelStoreTest, NothingIsHandedOutBeforeLoading) {
    // No repository is served here, and none is needed because nothing is loaded.
    auto dynamic = store(VE::dynamic(Q::int8));
    auto bucketed = store(VE::aneBucketed(Q::int4));
    // Neither estimator mode hands out models or paths before loadIfNeeded, and unload on a
    // never-loaded store must not throw.
    for (auto* subject : {dynamic.get(), bucketed.get()}) {
        EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
        EXPECT_EQ(errorOf([&] { subject->vectorEstimator(10); }).errorCase(), Case::notInitialized);
        EXPECT_EQ(errorOf([&] { subject->repoDir(); }).errorCase(), Case::notInitialized);
        EXPECT_EQ(errorOf([&] { subject->unicodeIndexerURL(); }).errorCase(), Case::notInitialized);
        subject->unload();
    }
}

TEST_F(Supertonic3ModelStoreTest, BucketedStoreTakesTheSmallestBucketThatHoldsTheLength) {
    hub.serve(fixtures::repository());
    auto subject = store(VE::aneBucketed(Q::int4));
    subject->loadIfNeeded();
    // Each row pairs a latent length with its padded length: lengths round up to the next bucket
    // and a length equal to a bucket stays in it, so 129 goes to 256 and 512 stays at 512.
    const std::pair<std::int64_t, std::int64_t> rows[] = {{0, 128},   {128, 128}, {129, 256},
                                                          {256, 256}, {257, 512}, {512, 512}};
    for (const auto& [length, bucket] : rows) {
        const auto choice = subject->vectorEstimator(length);
        EXPECT_EQ(choice.paddedLength, bucket) << length;
        // Asking for the bucket length itself returns the same model object, so all lengths in one
        // bucket share a single model.
        EXPECT_EQ(choice.model, subject->vectorEstimator(bucket).model) << length;
    }
    // Past the largest bucket there is nothing to choose; the error names the length and points to
    // a dynamic estimator.
    const auto tooLong = errorOf([&] { subject->vectorEstimator(513); });
    EXPECT_EQ(tooLong.errorCase(), Case::inferenceFailed);
    EXPECT_STREQ(tooLong.what(), "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE "
                                 "bucket 512; use a dynamic VectorEstimator");
}

TEST_F(Supertonic3ModelStoreTest, LoadedBucketIsReusedWithoutTouchingTheDisk) {
    hub.serve(fixtures::repository());
    auto subject = store(VE::aneBucketed(Q::int4));
    subject->loadIfNeeded();
    const auto before = counts();
    // Length 200 picks the 256 bucket, and this first call loads it.
    const auto first = subject->vectorEstimator(200).model;
    // Deleting the bundle after it loaded shows the next request is served from memory, since
    // reading the disk again would fail.
    fs::remove_all(repositoryFolder() / bucketFile(256));
    EXPECT_EQ(subject->vectorEstimator(256).model, first);
    // Across both calls the 256 bucket was loaded exactly once and nothing else was loaded.
    EXPECT_EQ(loadedSince(before), (std::map<std::string, int>{{bucketFile(256), 1}}));
}

TEST_F(Supertonic3ModelStoreTest, BucketThatFailsToLoadStoresNothing) {
    hub.serve(fixtures::repository());
    auto subject = store(VE::aneBucketed(Q::int4));
    subject->loadIfNeeded();
    // Removing the 128 bundle after the store loaded makes the first request for length 5 fail as
    // not found.
    fs::remove_all(repositoryFolder() / bucketFile(128));
    const auto missing = errorOf([&] { subject->vectorEstimator(5); });
    EXPECT_EQ(missing.errorCase(), Case::modelFileNotFound);
    EXPECT_STREQ(missing.what(),
                 "Supertonic3 model file not found: VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc");

    // A folder holding a garbage coremldata.bin is reported as corrupted, naming the bundle as
    // subject and carrying a non-empty detail.
    fs::create_directories(repositoryFolder() / bucketFile(128));
    std::ofstream(repositoryFolder() / bucketFile(128) / "coremldata.bin") << "not a model";
    const auto corrupted = errorOf([&] { subject->vectorEstimator(5); });
    EXPECT_EQ(corrupted.errorCase(), Case::corruptedModel);
    EXPECT_EQ(corrupted.subject(), bucketFile(128));
    EXPECT_FALSE(corrupted.detail().empty());

    // With a good bundle in place the same request succeeds and loads once, so neither failure
    // left a cached entry behind.
    fs::remove_all(repositoryFolder() / bucketFile(128));
    writeBundle(bucketFile(128));
    const auto before = counts();
    EXPECT_EQ(subject->vectorEstimator(5).paddedLength, 128);
    EXPECT_EQ(loadedSince(before), (std::map<std::string, int>{{bucketFile(128), 1}}));
}

TEST_F(Supertonic3ModelStoreTest, DynamicEstimatorsKeepTheLatentLength) {
    hub.serve(fixtures::repository());
    for (const auto option : {VE::dynamic(Q::int6), VE::fp16Dynamic()}) {
        auto subject = store(option);
        subject->loadIfNeeded();
        // Dynamic estimators pad nothing, including length 0 and lengths past the largest bucket.
        for (const std::int64_t length : {0, 1, 513, 5000}) {
            EXPECT_EQ(subject->vectorEstimator(length).paddedLength, length);
        }
    }
}

TEST_F(Supertonic3ModelStoreTest, EachModelRunsOnTheComputeUnitsOfItsKind) {
    hub.serve(fixtures::repository());
    // store is the units the store is built with, shared the units expected for the three shared
    // models, estimator the units expected for the vector estimator.
    struct Row {
        VE option;
        Units store;
        Units shared;
        Units estimator;
    };
    // The shared models always follow the store's units. fp16 estimators keep them too, the int8
    // dynamic one is moved to cpuAndGPU, the int4 bucketed one to cpuAndNeuralEngine, and cpuOnly
    // stays cpuOnly for every kind.
    const Row rows[] = {
        {VE::fp16Dynamic(), Units::all, Units::all, Units::all},
        {VE::fp16Dynamic(), Units::cpuOnly, Units::cpuOnly, Units::cpuOnly},
        {VE::dynamic(Q::int8), Units::all, Units::all, Units::cpuAndGPU},
        {VE::dynamic(Q::int8), Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndGPU},
        {VE::dynamic(Q::int8), Units::cpuOnly, Units::cpuOnly, Units::cpuOnly},
        {VE::aneBucketed(Q::int4), Units::all, Units::all, Units::cpuAndNeuralEngine},
        {VE::aneBucketed(Q::int4), Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndNeuralEngine},
        {VE::aneBucketed(Q::int4), Units::cpuOnly, Units::cpuOnly, Units::cpuOnly},
    };
    for (const auto& row : rows) {
        auto subject = store(row.option, row.store);
        subject->loadIfNeeded();
        // The label names the failing row, printing fp16 when downloadVariant has no value.
        const auto label = std::string(platform::ml::computeUnitsName(row.store)) + " " +
                           row.option.downloadVariant().value_or("fp16");
        for (const auto& model : {subject->textEncoder(), subject->durationPredictor(), subject->vocoder()}) {
            EXPECT_EQ(model->configuration().computeUnits, row.shared) << label;
        }
        EXPECT_EQ(subject->vectorEstimator(300).model->configuration().computeUnits, row.estimator) << label;
    }
}

TEST_F(Supertonic3ModelStoreTest, UnreadableConfigurationWarnsAndKeepsTheDefaults) {
    // The first document is valid JSON holding only the ae part and the second is not JSON; both
    // must leave the defaults in place.
    const std::string documents[] = {
        R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256}})",
        "{not json",
    };
    for (const auto& document : documents) {
        // A fresh folder on each pass forces a download of the newly served document instead of
        // reusing an earlier cached copy.
        testsupport::TemporaryFolder folder;
        hub.serve(fixtures::repository(document));
        auto subject = std::make_unique<Supertonic3ModelStore>(folder.path(), Units::all, VE::fp16Dynamic());
        testsupport::CapturedLog log("Supertonic3ModelStore");
        subject->loadIfNeeded();
        EXPECT_EQ(subject->config(), Supertonic3Config::defaults()) << document;
        const auto entries = log.entries();
        const auto warning = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
            // The text inside the parentheses depends on the failure, so only the warning's start
            // and end are matched.
            return entry.message.starts_with("Failed to decode tts.json (");
        });
        ASSERT_NE(warning, entries.end()) << document;
        EXPECT_TRUE(warning->message.ends_with("); using compile-time defaults")) << warning->message;
    }
}

TEST_F(Supertonic3ModelStoreTest, ConfigurationThatCannotBeReadWarnsAndKeepsTheDefaults) {
    // Every required entry is placed on disk by hand, so the store finds the repository cached and
    // never reaches the hub.
    for (const auto& path : {textEncoder, durationPredictor, vocoder, fp16Estimator}) writeBundle(path);
    std::ofstream(repositoryFolder() / "unicode_indexer.json") << fixtures::indexerJson();
    fs::create_directories(repositoryFolder() / "tts.json");  // present, but no file to read
    auto subject = store(VE::fp16Dynamic());
    testsupport::CapturedLog log("Supertonic3ModelStore");
    subject->loadIfNeeded();
    // No request shows the cache was taken as complete even though tts.json is a directory.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(subject->config(), Supertonic3Config::defaults());
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.message.starts_with("Failed to decode tts.json (");
    }));
}

TEST_F(Supertonic3ModelStoreTest, LoadThatFailedPartWayIsCompletedByTheNextCall) {
    hub.serve(fixtures::repository());
    // The int4 dynamic option uses one unbucketed estimator bundle, which is loaded during
    // loadIfNeeded.
    auto subject = store(VE::dynamic(Q::int4));
    subject->loadIfNeeded();
    subject->unload();
    // The vocoder is corrupted after a good load and unload, so the next load reads the cached
    // repository and fails part way.
    fs::remove_all(repositoryFolder() / vocoder);
    fs::create_directories(repositoryFolder() / vocoder);
    std::ofstream(repositoryFolder() / vocoder / "coremldata.bin") << "broken";
    const auto broken = errorOf([&] { subject->loadIfNeeded(); });
    EXPECT_EQ(broken.errorCase(), Case::corruptedModel);
    EXPECT_EQ(broken.subject(), vocoder);
    // Models that loaded before the vocoder are still handed out after the failure.
    EXPECT_NO_THROW(subject->textEncoder());
    // Still incomplete: the next call does not report success with models missing.
    EXPECT_EQ(errorOf([&] { subject->loadIfNeeded(); }).errorCase(), Case::corruptedModel);

    fs::remove_all(repositoryFolder() / vocoder);
    writeBundle(vocoder);
    // Only the vocoder and the estimator that loads after it are loaded now; models kept from the
    // failed attempt are not loaded again.
    const auto before = counts();
    subject->loadIfNeeded();
    EXPECT_EQ(loadedSince(before), (std::map<std::string, int>{
                                       {vocoder, 1}, {"VectorEstimatorVariants/VectorEstimator_v2_int4.mlmodelc", 1}}));
    EXPECT_NO_THROW(subject->vocoder());
    // The dynamic estimator keeps length 7 unpadded.
    EXPECT_EQ(subject->vectorEstimator(7).paddedLength, 7);
}

TEST_F(Supertonic3ModelStoreTest, StoppedLoadThrowsCancellationAndKeepsNothing) {
    hub.serve(fixtures::repository());
    auto subject = store(VE::fp16Dynamic());
    std::stop_source stop;
    // Stop is requested before the call, so the load must cancel and leave no model behind.
    stop.request_stop();
    EXPECT_TRUE(isCancellation([&] { subject->loadIfNeeded(stop.get_token()); }));
    EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
}

TEST_F(Supertonic3ModelStoreTest, UnloadAndStopReachTheStoreWhileADownloadRuns) {
    // Throttling slows the hub so the download is still running while the test acts on the store.
    hub.serve(fixtures::repository().throttle(200000));
    auto subject = store(VE::fp16Dynamic());
    std::stop_source stop;
    auto load = std::async(std::launch::async, [&] { subject->loadIfNeeded(stop.get_token()); });
    // Waits until the first request reaches the hub, so the load is inside its download before the
    // test goes on.
    ASSERT_TRUE(testsupport::eventually([&] { return !hub.requests().empty(); }, std::chrono::seconds(30)));
    // A second caller waits for the running load, and its own stop ends the wait.
    std::stop_source waiterStop;
    auto waiter = std::async(std::launch::async, [&] { subject->loadIfNeeded(waiterStop.get_token()); });
    subject->unload();  // the fields' lock is free during the download
    // Unload during the download leaves nothing handed out.
    EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
    waiterStop.request_stop();
    // The waiter's own stop ends its wait with CancellationError while the first load keeps
    // running.
    EXPECT_THROW(waiter.get(), CancellationError);
    // Only now is the running load stopped; nothing is handed out afterwards, so a cancelled
    // download installs no models.
    stop.request_stop();
    EXPECT_TRUE(isCancellation([&] { load.get(); }));
    EXPECT_EQ(errorOf([&] { subject->textEncoder(); }).errorCase(), Case::notInitialized);
}

}  // namespace
}  // namespace tessaro
