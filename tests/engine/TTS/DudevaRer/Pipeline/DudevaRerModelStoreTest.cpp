/*
 * Tests how the model store loads, shares, commits and discards its seven stage models, vocabulary
 * and voice packs. A loopback hub serves a scripted repository, and the fixture sends every
 * download to that hub. The gate functions `holdLoads`, `waitUntilLoadHeld` and `releaseLoads`
 * pause the first stage load. This lets tests start other callers, delete files or call `cleanup`
 * while a load is in flight. The tests then check results through the store's accessors, the hub's
 * request log, the captured log messages and `stageLoads`.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/KokoroHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace scripted = testsupport::dudevarer;
using platform::ml::MLComputeUnits;
using tessaro::DudevaRerComputeUnits;
using tessaro::DudevaRerError;
using tessaro::DudevaRerModelStore;
using tessaro::DudevaRerStage;
using tessaro::DudevaRerVariant;
using tessaro::DudevaRerVersion;

// Runs `call` and returns the `what()` text of any `std::exception` it throws, or an empty string
// if it returns normally. Tests can therefore compare messages without naming error types.
template <typename Call>
std::string failure(Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Builds the message that a `modelNotLoaded` error carries for `what`, so expectations follow the
// error's own wording rather than repeating its prefix.
std::string notLoaded(const std::string& what) {
    return DudevaRerError(DudevaRerError::Case::modelNotLoaded, what).what();
}

class DudevaRerModelStoreTest : public ::testing::Test {
protected:
    // Resets the scripted models and the registry before pointing the registry at this test's hub,
    // and turns offline mode off so downloads go to the hub. `HOME` and `XDG_CACHE_HOME` are moved
    // into a temporary folder, so no cache outside the test is read or written.
    DudevaRerModelStoreTest() {
        scripted::reset();
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
    }
    // Releases held loads first, in case a test ended while a load was still held, and then resets
    // the registry for the next test.
    ~DudevaRerModelStoreTest() override {
        scripted::releaseLoads();
        tessaro::ModelRegistry::resetForTesting();
    }

    // Every store made here uses the same `models` folder, so later calls in a test see files that
    // earlier calls downloaded.
    std::unique_ptr<DudevaRerModelStore> legacyStore(DudevaRerComputeUnits units = DudevaRerComputeUnits::cpuOnly,
                                                     DudevaRerVariant variant = DudevaRerVariant::english) {
        return std::make_unique<DudevaRerModelStore>(models.path(), units, variant, DudevaRerVersion::legacy);
    }
    // Tests take this count before and after a call to prove the call fetched nothing.
    std::size_t requestCount() const { return hub.requests().size(); }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder home;
    testsupport::TemporaryFolder models;
    testsupport::ProcessEnvironment environment;
};

// Construction alone fetches nothing. Each accessor fails with `modelNotLoaded` naming the piece
// it lacks, and `synthesizeV3` reports `ANE-v3` even though this is a legacy store.
TEST_F(DudevaRerModelStoreTest, NothingIsThereBeforeALoad) {
    auto store = legacyStore();
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(failure([&] { store->model(DudevaRerStage::albert); }), notLoaded("KokoroAlbert.mlmodelc"));
    EXPECT_EQ(failure([&] { store->vocabulary(); }), notLoaded("vocab.json"));
    EXPECT_EQ(failure([&] { store->voicePack("af_heart"); }), notLoaded("voice pack (repo not initialized)"));
    EXPECT_EQ(failure([&] { store->synthesizeV3(std::vector<std::int32_t>{0, 0}, {}, {}, 1.0f); }),
              notLoaded("ANE-v3"));
    EXPECT_EQ(requestCount(), 0u);
}

// The first caller is inside a held stage load before the other two start, so they can only wait
// on that load. Seven stage loads and one request per path show that the three calls shared a
// single load.
TEST_F(DudevaRerModelStoreTest, ThreeConcurrentLoadsShareOneDownloadAndSevenModelLoads) {
    hub.serve(testsupport::kokoro::legacyRepository());
    testsupport::CapturedLog log("DudevaRerModelStore");
    auto store = legacyStore();
    scripted::holdLoads();
    std::vector<std::thread> callers;
    callers.emplace_back([&] { store->loadIfNeeded(); });
    scripted::waitUntilLoadHeld();
    callers.emplace_back([&] { store->loadIfNeeded(); });
    callers.emplace_back([&] { store->loadIfNeeded(); });
    scripted::releaseLoads();
    for (auto& caller : callers) caller.join();

    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(scripted::stageLoads(), 7);
    // Keys combine path and query, so requests for the same path with different queries are
    // counted apart.
    std::map<std::string, int> perPath;
    for (const auto& request : hub.requests()) ++perPath[request.path + "?" + request.query];
    for (const auto& [path, count] : perPath) EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(perPath.count("/Norvale/kokoro-82m-coreml/resolve/main/ANE/vocab.json?"), 1u);

    const auto messages = log.messages();
    const auto folder = models / "kokoro-82m-coreml/ANE";
    // Expects eleven messages: one opening line, seven per-bundle lines in stage order, one total,
    // the vocabulary, and the default voice pack that the load fetches.
    ASSERT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages[0], "Loading 7 DudevaRer CoreML models from " + folder.string() + "...");
    const char* const bundles[] = {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                                   "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"};
    for (int index = 0; index < 7; ++index) {
        EXPECT_TRUE(std::regex_match(messages[1 + index],
                                     std::regex("  loaded " + std::string(bundles[index]) + "\\.mlmodelc in \\d+ ms")))
            << messages[1 + index];
    }
    // The total is printed in seconds with two decimals, unlike the per-bundle lines, which are
    // whole milliseconds.
    EXPECT_TRUE(std::regex_match(messages[8], std::regex("All 7 DudevaRer models loaded in \\d+\\.\\d\\ds")));
    EXPECT_EQ(messages[9], "Loaded vocab (60 entries)");
    EXPECT_EQ(messages[10], "Loaded voice pack 'af_heart'");

    // Loaded: nothing more is fetched or loaded.
    const auto requests = requestCount();
    // Once the store is loaded, a further call neither loads stages nor sends requests.
    store->loadIfNeeded();
    EXPECT_EQ(scripted::stageLoads(), 7);
    EXPECT_EQ(requestCount(), requests);
}

// The vocabulary is not JSON, so the held load fails, and all three callers must receive the same
// message. The store stays unloaded.
TEST_F(DudevaRerModelStoreTest, ConcurrentCallersShareAFailureAndTheNextCallLoadsAfresh) {
    testsupport::kokoro::LegacyOptions options;
    options.vocab = "not json";
    hub.serve(testsupport::kokoro::legacyRepository(options));
    auto store = legacyStore();
    scripted::holdLoads();
    std::vector<std::string> errors(3);
    std::vector<std::thread> callers;
    callers.emplace_back([&] { errors[0] = failure([&] { store->loadIfNeeded(); }); });
    scripted::waitUntilLoadHeld();
    callers.emplace_back([&] { errors[1] = failure([&] { store->loadIfNeeded(); }); });
    callers.emplace_back([&] { errors[2] = failure([&] { store->loadIfNeeded(); }); });
    scripted::releaseLoads();
    for (auto& caller : callers) caller.join();
    EXPECT_FALSE(errors[0].empty());
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(errors[2], errors[0]);
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(failure([&] { store->model(DudevaRerStage::albert); }), notLoaded("KokoroAlbert.mlmodelc"));

    // The hub still serves the bad vocabulary, so this load can only succeed by reading the
    // rewritten file from the models folder. It loads all seven stages again, which shows the
    // failed attempt kept none of its models.
    testsupport::writeFileBytes(models / "kokoro-82m-coreml/ANE/vocab.json", testsupport::kokoro::vocabJson());
    const int loadsBefore = scripted::stageLoads();
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(scripted::stageLoads(), loadsBefore + 7);
}

// The bundle goes missing after the download checked the folder, while the first stage loads.
TEST_F(DudevaRerModelStoreTest, AStageBundleMissingAtLoadFailsAfterTheStagesBeforeItAndCommitsNothing) {
    hub.serve(testsupport::kokoro::legacyRepository());
    testsupport::CapturedLog log("DudevaRerModelStore");
    auto store = legacyStore();
    scripted::holdLoads();
    std::string error;
    std::thread loader([&] { error = failure([&] { store->loadIfNeeded(); }); });
    scripted::waitUntilLoadHeld();
    // Removes the fifth bundle in stage order while the first stage load is held, after the
    // download has already found it present.
    fs::remove_all(models / "kokoro-82m-coreml/ANE/KokoroNoise_v2.mlmodelc");
    scripted::releaseLoads();
    loader.join();

    EXPECT_EQ(error, notLoaded("KokoroNoise_v2.mlmodelc"));
    // Four loads (albert, postAlbert, alignment, prosody) ran before noise failed. None of them is
    // reachable afterwards, and neither is the vocabulary.
    EXPECT_EQ(scripted::stageLoads(), 4);
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(failure([&] { store->model(DudevaRerStage::albert); }), notLoaded("KokoroAlbert.mlmodelc"));
    EXPECT_EQ(failure([&] { store->vocabulary(); }), notLoaded("vocab.json"));
    const auto messages = log.messages();
    // One opening line plus four per-bundle lines; no total line is written when a stage fails.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_TRUE(std::regex_match(messages[4], std::regex("  loaded KokoroProsody_v2\\.mlmodelc in \\d+ ms")))
        << messages[4];
}

// Each row lists the compute units expected for the stages in `allDudevaRerStages` order. The two
// aneTail presets move only noise (index 4) and tail (index 6) off the neural engine.
// Low-precision GPU accumulation is expected under every preset, `cpuOnly` included.
TEST_F(DudevaRerModelStoreTest, EachStageLoadsWithItsUnitsUnderEveryPreset) {
    hub.serve(testsupport::kokoro::legacyRepository());
    using Units = MLComputeUnits;
    const std::vector<std::pair<DudevaRerComputeUnits, std::vector<Units>>> rows{
        {DudevaRerComputeUnits::allAne, std::vector<Units>(7, Units::cpuAndNeuralEngine)},
        {DudevaRerComputeUnits::cpuAndGpu, std::vector<Units>(7, Units::cpuAndGPU)},
        {DudevaRerComputeUnits::cpuOnly, std::vector<Units>(7, Units::cpuOnly)},
        {DudevaRerComputeUnits::aneTailGpu,
         {Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine,
          Units::cpuAndGPU, Units::cpuAndNeuralEngine, Units::cpuAndGPU}},
        {DudevaRerComputeUnits::aneTailCpu,
         {Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine,
          Units::cpuOnly, Units::cpuAndNeuralEngine, Units::cpuOnly}},
    };
    for (const auto& [preset, expected] : rows) {
        auto store = legacyStore(preset);
        store->loadIfNeeded();
        for (std::size_t index = 0; index < 7; ++index) {
            const auto model = store->model(tessaro::allDudevaRerStages[index]);
            EXPECT_EQ(model->configuration().computeUnits, expected[index]) << index;
            EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);
        }
    }
}

// With the default voices made invalid, the load throws an error naming `af_heart`, yet the store
// is already loaded. A second call fetches and loads nothing, so the voice failure comes after the
// commit.
TEST_F(DudevaRerModelStoreTest, ADefaultVoiceThatCannotBeHadFailsTheLoadYetLeavesItLoaded) {
    testsupport::kokoro::LegacyOptions options;
    options.validDefaultVoices = false;
    hub.serve(testsupport::kokoro::legacyRepository(options));
    auto store = legacyStore();
    const auto error = failure([&] { store->loadIfNeeded(); });
    EXPECT_NE(error.find("af_heart"), std::string::npos) << error;
    EXPECT_TRUE(store->isLoaded());
    const auto requests = requestCount();
    store->loadIfNeeded();
    EXPECT_EQ(requestCount(), requests);
    EXPECT_EQ(scripted::stageLoads(), 7);
}

// `cleanup` runs while the first stage load is held. The released load must then throw
// `CancellationError` and commit nothing, not even the vocabulary.
TEST_F(DudevaRerModelStoreTest, CleanupDuringALoadCancelsItBeforeItsCommit) {
    hub.serve(testsupport::kokoro::legacyRepository());
    auto store = legacyStore();
    scripted::holdLoads();
    bool cancelled = false;
    std::thread caller([&] {
        try {
            store->loadIfNeeded();
        } catch (const tessaro::CancellationError&) {
            cancelled = true;
        }
    });
    scripted::waitUntilLoadHeld();
    store->cleanup();
    scripted::releaseLoads();
    caller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(failure([&] { store->vocabulary(); }), notLoaded("vocab.json"));

    // `cleanup` does not disable the store; a later call loads normally.
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
}

// The load has already fetched `af_heart`, so asking for it again returns equal storage without a
// request. Another name gives different storage, and an unknown name produces an error that
// contains that name.
TEST_F(DudevaRerModelStoreTest, VoicePacksAreCachedByNameUntilCleanup) {
    hub.serve(testsupport::kokoro::legacyRepository());
    auto store = legacyStore();
    store->loadIfNeeded();
    const auto requests = requestCount();
    const auto first = store->voicePack("af_heart");
    EXPECT_EQ(store->voicePack("af_heart").storage(), first.storage());
    EXPECT_EQ(requestCount(), requests);

    const auto adam = store->voicePack("am_adam");
    EXPECT_NE(adam.storage(), first.storage());
    EXPECT_NE(failure([&] { store->voicePack("xx_nobody"); }).find("xx_nobody"), std::string::npos);

    // After `cleanup`, voice packs fail as not initialised until the next load. The pack then
    // returned for `am_adam` compares equal to the one fetched before.
    store->cleanup();
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(failure([&] { store->voicePack("af_heart"); }), notLoaded("voice pack (repo not initialized)"));
    store->loadIfNeeded();
    EXPECT_EQ(store->voicePack("am_adam").storage(), adam.storage());
}

// A v3 store fails on the first `loadIfNeeded` for routings other than the two aneTail ones and
// for Spanish or French, and it sends no request in either case.
TEST_F(DudevaRerModelStoreTest, AnAneV3StoreRefusesOtherRoutingsAndLanguagesBeforeAnyRequest) {
    const auto v3Store = [&](DudevaRerComputeUnits units, DudevaRerVariant variant) {
        return DudevaRerModelStore(models.path(), units, variant, DudevaRerVersion::v3);
    };
    const std::string routing =
        "DudevaRer input processing failed: ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units";
    for (const auto units : {DudevaRerComputeUnits::allAne, DudevaRerComputeUnits::cpuOnly,
                             DudevaRerComputeUnits::cpuAndGpu}) {
        auto store = v3Store(units, DudevaRerVariant::english);
        EXPECT_EQ(failure([&] { store.loadIfNeeded(); }), routing);
    }
    for (const auto variant : {DudevaRerVariant::spanish, DudevaRerVariant::french}) {
        auto store = v3Store(DudevaRerComputeUnits::aneTailGpu, variant);
        EXPECT_EQ(failure([&] { store.loadIfNeeded(); }),
                  "DudevaRer input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
    }
    EXPECT_EQ(requestCount(), 0u);
}

// Each routing gets its own hub and folder, with the registry repointed, so nothing carries over
// between iterations. The default voice is already held after the load, so `voicePack` adds no
// requests. The seven legacy stage models stay unloaded under v3.
TEST_F(DudevaRerModelStoreTest, AnAneV3LoadKeepsThePipelineVocabularyAndDefaultVoice) {
    for (const auto units : {DudevaRerComputeUnits::aneTailCpu, DudevaRerComputeUnits::aneTailGpu}) {
        testsupport::LoopbackHub releaseHub;
        tessaro::ModelRegistry::setBaseURL(releaseHub.baseUrl());
        const auto pins = testsupport::kokoro::serveV3Release(releaseHub, DudevaRerVariant::english);
        const testsupport::TemporaryFolder folder;
        DudevaRerModelStore store(folder.path(), units, DudevaRerVariant::english, DudevaRerVersion::v3, nullptr,
                                  pins);
        store.loadIfNeeded();
        EXPECT_TRUE(store.isLoaded());
        EXPECT_EQ(store.vocabulary().map.size(), 60u);
        const auto requests = releaseHub.requests().size();
        EXPECT_EQ(store.voicePack("af_heart").storage().size(), 130560u);
        EXPECT_EQ(releaseHub.requests().size(), requests);
        EXPECT_EQ(failure([&] { store.model(DudevaRerStage::albert); }), notLoaded("KokoroAlbert.mlmodelc"));
    }
}

// Shows how timing keys are folded. Suffixed keys add into their stage: Decoder_120 plus
// Decoder_200 gives 5 + 1 = 6.
TEST_F(DudevaRerModelStoreTest, PipelineTimingsFoldIntoTheStageFields) {
    const auto folded = DudevaRerModelStore::stageTimings(
        {{"Albert_64", 3}, {"Decoder_120", 5}, {"Decoder_200", 1}, {"Tail", 2}});
    tessaro::DudevaRerStageTimings expected;
    expected.albert = 3;
    expected.decoder = 6;
    expected.tail = 2;
    EXPECT_EQ(folded, expected);

    // Albert and Albert_32 add up to 3, while AlbertX is not counted and PostAlbert goes to its
    // own field. With this input the test expects `decoder` to stay 0 even though a bare Decoder
    // key is present.
    const auto every = DudevaRerModelStore::stageTimings(
        {{"Albert", 1}, {"Albert_32", 2}, {"AlbertX", 50}, {"PostAlbert", 3}, {"Alignment", 4}, {"Prosody", 5},
         {"Noise", 6}, {"Vocoder", 7}, {"Tail", 8}, {"NativeSource", 9}, {"SourceGenerator", 10}, {"Decoder", 40}});
    EXPECT_EQ(every.albert, 3);
    EXPECT_EQ(every.postAlbert, 3);
    EXPECT_EQ(every.alignment, 4);
    EXPECT_EQ(every.prosody, 5);
    EXPECT_EQ(every.noise, 6);
    EXPECT_EQ(every.vocoder, 7);
    EXPECT_EQ(every.tail, 8);
    EXPECT_EQ(every.nativeSource, 9);
    EXPECT_EQ(every.generator, 10);
    EXPECT_EQ(every.decoder, 0);
}

}  // namespace
