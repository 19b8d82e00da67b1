/*
 * Exercises the download, presence check and load paths of AsrModels against a loopback hub, so
 * every network request lands on test data served in-process. Each test serves one or more
 * repositories on the hub and calls download, load or modelsExist. It then checks the files on
 * disk, the hub's request count, the log lines and the transcript that a loaded set produces for a
 * fixed recording. The registry and client settings are static, so the fixture resets them and
 * switches offline mode off both before and after each test. Retry waits are replaced by a sleep
 * that returns at once, so no test spends real time between attempts.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using namespace parakeettest;
using platform::ml::MLComputeUnits;
using tessaro::AsrModelsError;
using tessaro::DownloadProgress;
using tessaro::HubTask;
using tessaro::ModelRegistry;
using tessaro::ParakeetEncoderPrecision;
using tessaro::TdtDecoderState;

namespace {

// Hub repository name of the v3 set. The vocabulary test uses it to pin a revision and to build
// the exact resolve paths it serves and then checks.
const std::string v3Remote = "Norvale/parakeet-tdt-0.6b-v3-coreml";

// Progress reports from any thread.
class ProgressLog {
public:
    // The lambda captures this, so the ProgressLog must outlive every call of the returned
    // handler. Each report is appended under the mutex, in arrival order.
    tessaro::ProgressHandler handler() {
        return [this](const DownloadProgress& progress) {
            std::lock_guard lock(mutex_);
            values_.push_back(progress.fractionCompleted);
        };
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while a handler
    // appends to it.
    std::vector<double> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    // Mutable so that the const values() can still lock it.
    mutable std::mutex mutex_;
    std::vector<double> values_;
};

class AsrModelsDownloadTest : public ParakeetFixture {
protected:
    // The hub member is constructed before this body runs, so its base URL is already valid here.
    // Registry and client settings are static and outlive a single test, so each test starts from
    // a reset registry that points at this hub, with offline mode off.
    AsrModelsDownloadTest() {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
    }
    // Repeats the cleanup even when a test fails part way. For example,
    // HubFailuresComeOutUnchanged turns offline mode on, and if it stops before its own off call,
    // the mode is still cleared here.
    ~AsrModelsDownloadTest() override {
        tessaro::HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
    }

    // Waits no real time between attempts.
    static HubTask noWait() {
        // The HubTask pairs a default first member with a sleep function that ignores both the
        // duration and the stop token and returns immediately.
        return {{}, [](std::chrono::nanoseconds, std::stop_token) {}};
    }
    // Counts every request the hub has recorded since the fixture was built. Tests compare it with
    // 0 to prove that nothing was fetched.
    std::size_t requestCount() const { return hub.requests().size(); }

    // Builds a manager with the default config over the given models, and makes a fresh decoder
    // state sized by that manager's decoder layer count. It then transcribes a synthetic recording
    // with two bursts. Sets built by wordSet are expected to read "hello world".
    static std::string transcriptOf(const AsrModels& models) {
        AsrManager manager(tessaro::ASRConfig::defaultConfig(), models);
        TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
        return manager.transcribe(Recording(24000).burst(2560, 9600).burst(14080, 20000).samples(), state).text;
    }

    // Declared as a member so that it lives for the whole test and its recorded requests can be
    // queried afterwards.
    testsupport::LoopbackHub hub;
};

}  // namespace

// With no folder given, download writes into the version's default folder and logs its start and
// success lines. It never needs the direct vocabulary fetch, and the result loads locally and
// transcribes.
TEST_F(AsrModelsDownloadTest, FromAnEmptyRootDownloadThenLoadLocalBringASet) {
    hub.serve(wordSet(AsrModelVersion::v3).hubRepository());
    ProgressLog progress;
    // The arguments are: no folder, no force, version, precision, progress handler and wait task.
    // The returned path is the folder that later calls use.
    const fs::path folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                                progress.handler(), noWait());
    EXPECT_EQ(folder, folderOf(AsrModelVersion::v3));
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    EXPECT_FALSE(linesWith("Downloading ASR models to: " + folder.string()).empty());
    EXPECT_FALSE(linesWith("Successfully downloaded ASR models").empty());
    EXPECT_TRUE(linesWith("missing after model download").empty());
    const auto values = progress.values();
    ASSERT_FALSE(values.empty());
    // Every report is a fraction in the closed range 0 to 1.
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v >= 0.0 && v <= 1.0; }));
    // Exact equality is intended: the final report must be a full 1.0, not a value close to it.
    EXPECT_EQ(values.back(), 1.0);
    EXPECT_EQ(transcriptOf(AsrModels::loadLocal(folder, AsrModelVersion::v3)), "hello world");
}

// load on a folder that does not exist yet downloads and then loads, for three versions. The
// cpuAndGPU units passed reach only the encoder. The preprocessor stays on cpuOnly and the joint
// on cpuAndNeuralEngine.
TEST_F(AsrModelsDownloadTest, FromAnEmptyRootLoadBringsASetPerVersion) {
    for (AsrModelVersion version : {AsrModelVersion::v3, AsrModelVersion::v2, AsrModelVersion::tdtJa}) {
        hub.serve(wordSet(version).hubRepository());
        const auto models = AsrModels::load(folderOf(version), std::nullopt, version, ParakeetEncoderPrecision::int8,
                                            MLComputeUnits::cpuAndGPU, nullptr, noWait());
        EXPECT_EQ(models.version, version);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(models.joint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(transcriptOf(models), "hello world") << tessaro::caseName(version);
    }
    // These checks run once after the loop. linesWith searches every line logged in the test, so
    // the v3 folder line and the JointDecisionv3 line come from the first iteration.
    EXPECT_FALSE(linesWith("Loading ASR models from: " + folderOf(AsrModelVersion::v3).string()).empty());
    EXPECT_FALSE(linesWith("Loaded Preprocessor.mlmodelc with compute units: cpuOnly").empty());
    EXPECT_FALSE(linesWith("Loaded Encoder.mlmodelc with compute units: cpuAndGPU").empty());
    EXPECT_FALSE(linesWith("Loaded JointDecisionv3.mlmodelc").empty());
    EXPECT_FALSE(linesWith("Successfully loaded all ASR models with optimized compute units").empty());
}

// For a folder that is already complete, download returns it without a single hub request and logs
// "already present" exactly once. With force, the folder's contents are deleted and then fetched
// again.
TEST_F(AsrModelsDownloadTest, ACompleteFolderIsNotDownloadedAgainUnlessForced) {
    hub.serve(wordSet(AsrModelVersion::v3).hubRepository());
    const fs::path folder = folderOf(AsrModelVersion::v3);
    wordSet(AsrModelVersion::v3).writeTo(folder);
    EXPECT_EQ(AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, nullptr, noWait()),
              folder);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(linesWith("ASR models already present at: " + folder.string()).size(), 1u);

    // No download writes this file. Its disappearance proves that forcing clears the folder rather
    // than only overwriting the model files.
    std::ofstream(folder / "stale.txt") << "left over";
    EXPECT_EQ(AsrModels::download(folder, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, nullptr, noWait()),
              folder);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_GT(requestCount(), 0u);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
}

// When the given path is not the version's own folder, files go to the sibling named after the
// version. The given path is still returned, and modelsExist on the given path checks that
// sibling.
TEST_F(AsrModelsDownloadTest, AGivenFolderStandsForItsSiblingNamedAfterTheVersion) {
    hub.serve(wordSet(AsrModelVersion::ultra).hubRepository());
    const fs::path given = modelsRoot() / "my-models";
    fs::create_directories(given);
    std::ofstream(given / "keep.txt") << "mine";
    EXPECT_EQ(AsrModels::download(given, true, AsrModelVersion::ultra, ParakeetEncoderPrecision::int8, nullptr, noWait()),
              given);
    // The files went to the version's own folder, and forcing never removed the given one.
    EXPECT_TRUE(AsrModels::modelsExist(given, AsrModelVersion::ultra, ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(fs::exists(folderOf(AsrModelVersion::ultra) / "parakeet_vocab.json"));
    EXPECT_TRUE(fs::exists(given / "keep.txt"));
    EXPECT_FALSE(fs::exists(given / "Preprocessor.mlmodelc"));

    // Forcing with the models root itself removes only the version's folder.
    std::ofstream(modelsRoot() / "other.txt") << "other";
    // Forcing from the root leaves other.txt beside it and keep.txt in the earlier folder, so
    // force never clears a folder other than the version's own.
    AsrModels::download(modelsRoot(), true, AsrModelVersion::ultra, ParakeetEncoderPrecision::int8, nullptr, noWait());
    EXPECT_TRUE(fs::exists(modelsRoot() / "other.txt"));
    EXPECT_TRUE(fs::exists(given / "keep.txt"));
}

// The repository is served at a pinned revision and without the vocabulary, and the vocabulary is
// served only at that revision's resolve path. Download must notice the gap, fetch the file from
// that same revision, log its size and end with a complete set.
TEST_F(AsrModelsDownloadTest, AMissingVocabularyIsFetchedFromTheRevisionTheDownloadUsed) {
    // An arbitrary revision. It only has to be identical across the override, the served
    // repository and the served path.
    const std::string revision = "0123456789abcdef0123456789abcdef01234567";
    ModelRegistry::setRevisionOverrides({{v3Remote, revision}});
    auto set = wordSet(AsrModelVersion::v3);
    const std::string vocabulary = set.vocabularyBytes;
    testsupport::HubRepository repository(v3Remote, revision);
    // Only the bundles are added, so parakeet_vocab.json is absent from the repository the hub
    // serves.
    for (const auto& [name, function] : set.bundles) repository.bundle(name, function);
    hub.serve(repository);
    testsupport::HubAnswer answer;
    answer.body = vocabulary;
    hub.serve("/" + v3Remote + "/resolve/" + revision + "/parakeet_vocab.json", answer);

    const fs::path folder = folderOf(AsrModelVersion::v3);
    AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, nullptr, noWait());
    EXPECT_EQ(linesWith("Vocabulary parakeet_vocab.json missing after model download; fetching directly").size(), 1u);
    // The size uses integer division. For example, a 3000-byte vocabulary logs "(2 KB)".
    EXPECT_EQ(linesWith("Downloaded vocabulary parakeet_vocab.json (" + std::to_string(vocabulary.size() / 1024) + " KB)")
                  .size(),
              1u);
    // Zero requests to main proves that the fallback used the pinned revision.
    EXPECT_EQ(hub.requestsFor("/" + v3Remote + "/resolve/main/parakeet_vocab.json").size(), 0u);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    // All models but no vocabulary: the hub-loads run again, then the fetch.
    fs::remove(folder / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, nullptr, noWait());
    EXPECT_EQ(linesWith("missing after model download").size(), 2u);
    EXPECT_EQ(transcriptOf(AsrModels::loadLocal(folder, AsrModelVersion::v3)), "hello world");
}

// Presence requires the vocabulary and every bundle for the precision, including that precision's
// encoder. A bundle counts as incomplete if it holds a .partial file or lacks coremldata.bin.
TEST_F(AsrModelsDownloadTest, PresenceMeansCompleteBundlesAndTheVocabulary) {
    const fs::path folder = folderOf(AsrModelVersion::v3);
    const auto v3 = wordSet(AsrModelVersion::v3);
    v3.writeTo(folder);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    // int4 looks for EncoderInt4.mlmodelc, which is absent until it is written on the next line.
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
    platform::ml::writeScriptedBundle(folder / "EncoderInt4.mlmodelc", testsupport::parakeetEncoder());
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));

    // A leftover partial file inside a bundle is enough on its own to make the set absent.
    std::ofstream(folder / "Decoder.mlmodelc" / "weights.bin.partial") << "half";
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    fs::remove(folder / "Decoder.mlmodelc" / "weights.bin.partial");
    fs::remove(folder / "Decoder.mlmodelc" / "coremldata.bin");
    EXPECT_FALSE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    wordSet(AsrModelVersion::ultra).writeTo(folderOf(AsrModelVersion::ultra));
    // The ultra set passes for every precision with the same files, because only v3 swaps its
    // encoder name per precision.
    for (ParakeetEncoderPrecision precision : tessaro::allParakeetEncoderPrecisions) {
        EXPECT_TRUE(AsrModels::modelsExist(folderOf(AsrModelVersion::ultra), AsrModelVersion::ultra, precision));
    }
}

// Given only a path, modelsExist guesses the version from the path's name and checks that
// version's folder beside the path. Upper-case names still match. A name with no known key falls
// back to v3 with the int8 encoder.
TEST_F(AsrModelsDownloadTest, TheVersionIsGuessedFromThePath) {
    wordSet(AsrModelVersion::tdtCtc110m).writeTo(folderOf(AsrModelVersion::tdtCtc110m));
    wordSet(AsrModelVersion::tdtJa).writeTo(folderOf(AsrModelVersion::tdtJa));
    // Written straight under the v2 folder name, so the guess must land on this exact folder.
    wordSet(AsrModelVersion::v2).writeTo(modelsRoot() / "parakeet-tdt-0.6b-v2");
    struct Case {
        fs::path path;
        bool exists;
    };
    const std::vector<Case> cases{
        {folderOf(AsrModelVersion::tdtCtc110m), true},
        {modelsRoot() / "PARAKEET-TDT-CTC-110M", true},  // the version's folder beside it
        {folderOf(AsrModelVersion::tdtJa), true},
        {modelsRoot() / "parakeet-tdt-0.6b-v2", true},
        {modelsRoot() / "parakeet-tdt-0.6b-v3", false},
        {modelsRoot() / "something-else", false},  // v3 with the int8 encoder
    };
    // The path is streamed into any failure message so that the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(AsrModels::modelsExist(c.path), c.exists) << c.path;
    wordSet(AsrModelVersion::v3).writeTo(folderOf(AsrModelVersion::v3));
    // Now the v3 set exists, so the fallback path for "something-else" finds it.
    EXPECT_TRUE(AsrModels::modelsExist(modelsRoot() / "something-else"));
    // Several keys: the first version in the order wins.
    EXPECT_TRUE(AsrModels::modelsExist(modelsRoot() / "parakeet-tdt-0.6b-v3-and-parakeet-tdt-ctc-110m"));
    // After this removal the combined path is absent even though the v3 folder is complete. That
    // shows the guess picked tdtCtc110m for this name.
    fs::remove_all(folderOf(AsrModelVersion::tdtCtc110m));
    EXPECT_FALSE(AsrModels::modelsExist(modelsRoot() / "parakeet-tdt-0.6b-v3-and-parakeet-tdt-ctc-110m"));
}

// 8000 pieces is fewer than v3's blank ID, so the download succeeds but load rejects the set, and
// the message is wrapped as a loading failure.
TEST_F(AsrModelsDownloadTest, LoadChecksTheVocabularyAgainstTheBlank) {
    auto set = wordSet(AsrModelVersion::v3);
    set.vocabularyBytes = testsupport::vocabularyJson(testsupport::parakeetVocabularyPieces(8000));
    hub.serve(set.hubRepository());
    try {
        AsrModels::load(folderOf(AsrModelVersion::v3), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                        std::nullopt, nullptr, noWait());
        FAIL() << "a short vocabulary loaded";
    } catch (const AsrModelsError& error) {
        EXPECT_STREQ(error.what(), "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
    }
}

// The fused tdtCtc110m set has no separate encoder, and its preprocessor runs on
// cpuAndNeuralEngine. Its CTC head is optional. If absent, it is null and logged as unavailable. A
// local bundle loads. A broken local bundle is logged and skipped, without failing the load.
// Finally, the head is taken from a separate hub repository.
TEST_F(AsrModelsDownloadTest, TheFusedSetLoadsWithOrWithoutACtcHead) {
    hub.serve(wordSet(AsrModelVersion::tdtCtc110m).hubRepository());
    const fs::path folder = folderOf(AsrModelVersion::tdtCtc110m);
    const auto plain = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8,
                                       std::nullopt, nullptr, noWait());
    EXPECT_EQ(plain.ctcHead, nullptr);
    EXPECT_EQ(plain.encoder, nullptr);
    EXPECT_EQ(plain.preprocessor->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(linesWith("CTC head model not available: ").size(), 1u);
    EXPECT_EQ(transcriptOf(plain), "hello world");

    // Any valid scripted bundle is accepted as the head here.
    platform::ml::writeScriptedBundle(folder / "CtcHead.mlmodelc", testsupport::parakeetPredictionNetwork(1));
    const auto local = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8,
                                       std::nullopt, nullptr, noWait());
    EXPECT_NE(local.ctcHead, nullptr);
    EXPECT_EQ(linesWith("[Beta] Loaded CTC head model from local directory").size(), 1u);

    // Without coremldata.bin the local head fails to load. load still succeeds, and the "not
    // available" line is logged a second time.
    fs::remove(folder / "CtcHead.mlmodelc" / "coremldata.bin");
    const auto broken = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m, ParakeetEncoderPrecision::int8,
                                        std::nullopt, nullptr, noWait());
    EXPECT_EQ(broken.ctcHead, nullptr);
    EXPECT_EQ(linesWith("CTC head model found but failed to load: " + (folder / "CtcHead.mlmodelc").string()).size(), 1u);
    EXPECT_EQ(linesWith("CTC head model not available: ").size(), 2u);

    // From the CTC repository on the hub.
    testsupport::HubRepository ctc("Norvale/parakeet-ctc-110m-coreml");
    ctc.bundle("CtcHead.mlmodelc", testsupport::parakeetPredictionNetwork(1))
        .bundle("MelSpectrogram.mlmodelc", testsupport::parakeetPredictionNetwork(1))
        .bundle("AudioEncoder.mlmodelc", testsupport::parakeetPredictionNetwork(1))
        .file("vocab.json", "[]");
    hub.serve(ctc);
    // With the local head gone, the next load has to take the head from the hub.
    fs::remove_all(folder / "CtcHead.mlmodelc");
    const auto fromHub = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m,
                                         ParakeetEncoderPrecision::int8, std::nullopt, nullptr, noWait());
    EXPECT_NE(fromHub.ctcHead, nullptr);
    EXPECT_EQ(linesWith("[Beta] Loaded CTC head model from HF repo").size(), 1u);
}

// Each shortcut, called with no folder, works on the version's default folder.
// loadWithAutoRecovery with every argument empty loads v3, and downloadAndLoad for ultra fetches
// into ultra's default folder.
TEST_F(AsrModelsDownloadTest, ShortcutsToTheDefaultFolders) {
    hub.serve(wordSet(AsrModelVersion::v3).hubRepository());
    EXPECT_EQ(AsrModels::loadWithAutoRecovery(std::nullopt, std::nullopt, std::nullopt, nullptr, noWait()).version,
              AsrModelVersion::v3);
    EXPECT_FALSE(linesWith("Loading ASR models from: " + folderOf(AsrModelVersion::v3).string()).empty());
    EXPECT_EQ(AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v3, std::nullopt, nullptr, noWait()).version,
              AsrModelVersion::v3);

    hub.serve(wordSet(AsrModelVersion::ultra).hubRepository());
    const auto ultra = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::ultra,
                                                  ParakeetEncoderPrecision::int8, std::nullopt, nullptr, noWait());
    EXPECT_EQ(ultra.version, AsrModelVersion::ultra);
    EXPECT_TRUE(AsrModels::modelsExist(folderOf(AsrModelVersion::ultra), AsrModelVersion::ultra,
                                       ParakeetEncoderPrecision::int8));
}

// isModelValid is false, with a "files not found" log, when nothing is on disk. It is true for a
// complete set. When a bundle's scripted-model.json is removed, it is false again, and the log
// names the failing model, here the Encoder.
TEST_F(AsrModelsDownloadTest, ValidationLoadsEveryModelOnce) {
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    EXPECT_EQ(linesWith("Model validation failed: model files not found").size(), 1u);
    wordSet(AsrModelVersion::v3).writeTo(folderOf(AsrModelVersion::v3));
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3));
    fs::remove(folderOf(AsrModelVersion::v3) / "Encoder.mlmodelc" / "scripted-model.json");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    EXPECT_EQ(linesWith("Model validation failed: Encoder - ").size(), 1u);
}

TEST_F(AsrModelsDownloadTest, HubFailuresComeOutUnchanged) {
    // Offline mode surfaces the DownloadError with kind modelMissing, not wrapped in an
    // AsrModelsError.
    tessaro::HFClient::setOfflineMode(true);
    try {
        AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, nullptr, noWait());
        FAIL() << "downloaded offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::modelMissing);
    }
    tessaro::HFClient::setOfflineMode(false);
    // A repository without the joint: the hub's own error, after its one purge and retry.
    auto set = wordSet(AsrModelVersion::v3);
    // Erasing the joint bundle from the served set means the hub never has it.
    set.bundles.erase("JointDecisionv3.mlmodelc");
    hub.serve(set.hubRepository());
    try {
        AsrModels::load(folderOf(AsrModelVersion::v3), std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                        std::nullopt, nullptr, noWait());
        FAIL() << "loaded without a joint";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::modelNotFound);
    }
}
