/*
 * Checks the model store's variants, constants and error sentences, then its loading. Local files
 * load without any request, missing ones are downloaded per variant from a loopback hub, GPU
 * compute units are refused up front, and damaged files map to distinct error cases. The fixture
 * aims the registry at the hub and moves HOME and the cache into a temporary folder, so the
 * default root lands there. loadIfNeeded must come before models() and vocabulary(), which throw
 * the not-initialized error otherwise and again after unload().
 */
#include "engine/TTS/Duravuv/Assets/DuravuvModelStore.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/Duravuv/DuravuvConstants.hpp"
#include "engine/TTS/Duravuv/DuravuvError.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DuravuvScriptedModels.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::DuravuvError;
using tessaro::DuravuvModelStore;
using tessaro::DuravuvVariant;
namespace scripted = testsupport::duravuv;

const std::string repositoryName = "Norvale/duravuv-8m-coreml";
// Three entries, which the download test counts through vocabulary().map.size().
const std::string vocabJson = R"({"a": 5, "b": 6, ".": 4})";

// Serves both variant folders with scripted bundles and the same vocabulary, so a test can show
// that only the requested variant is fetched.
testsupport::HubRepository duravuvRepository() {
    testsupport::HubRepository repository(repositoryName);
    for (const std::string folder : {"int8", "fp32"}) {
        repository.bundle(folder + "/DuravuvText.mlmodelc", scripted::textFunction());
        repository.bundle(folder + "/DuravuvAcoustic.mlmodelc", scripted::acousticFunction());
        repository.file(folder + "/vocab.json", vocabJson);
    }
    return repository;
}

// The sentence of what `call` throws as a DuravuvError of `expected`, or "".
template <typename Call>
std::string failure(Call&& call, DuravuvError::Case expected) {
    try {
        call();
    } catch (const DuravuvError& error) {
        // A wrong case is reported as a test failure but its sentence is still returned;
        // exceptions other than DuravuvError propagate.
        EXPECT_EQ(error.errorCase(), expected) << error.what();
        return error.what();
    }
    return "";
}

class DuravuvModelStoreTest : public ::testing::Test {
protected:
    // Each test starts from a clean registry aimed at its own hub; the destructor resets it again
    // so no base URL carries into later tests.
    DuravuvModelStoreTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
    }
    ~DuravuvModelStoreTest() override { tessaro::ModelRegistry::resetForTesting(); }

    // The store's local layout: root, then repository folder, then variant.
    fs::path repoDirectory(const std::string& variant = "int8") const {
        return models.path() / "duravuv-8m-coreml" / variant;
    }
    // Writes scripted bundles and the given vocabulary into the int8 folder, so the store finds
    // everything locally and asks the hub for nothing.
    void fillRepository(const std::string& vocab = vocabJson) const {
        scripted::writeModels(repoDirectory());
        models.write(repoDirectory() / "vocab.json", vocab);
    }
    DuravuvModelStore store(MLComputeUnits units = MLComputeUnits::cpuOnly,
                            DuravuvVariant variant = DuravuvVariant::int8) const {
        return DuravuvModelStore(variant, models.path(), units);
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder home;
    testsupport::TemporaryFolder models;
    testsupport::ProcessEnvironment environment;
};

TEST_F(DuravuvModelStoreTest, VariantsAndConstants) {
    using tessaro::rawValue;
    EXPECT_EQ(tessaro::allDuravuvVariants, (std::array{DuravuvVariant::int8, DuravuvVariant::fp32}));
    const std::vector<std::tuple<DuravuvVariant, std::string, std::string, std::string>> rows{
        {DuravuvVariant::int8, "int8", "Norvale/duravuv-8m-coreml/int8", "duravuv-8m-coreml/int8"},
        {DuravuvVariant::fp32, "fp32", "Norvale/duravuv-8m-coreml/fp32", "duravuv-8m-coreml/fp32"},
    };
    for (const auto& [variant, raw, hubPath, folder] : rows) {
        EXPECT_EQ(rawValue(variant), raw);
        EXPECT_EQ(tessaro::subdirectory(variant), raw);
        EXPECT_EQ(tessaro::duravuvVariantFromRawValue(raw), variant);
        // The hub path joins repository and variant, while remotePath is the repository alone and
        // the revision is "main" for both rows.
        EXPECT_EQ(tessaro::rawValue(tessaro::repo(variant)), hubPath);
        EXPECT_EQ(tessaro::folderName(tessaro::repo(variant)), folder);
        EXPECT_EQ(tessaro::remotePath(tessaro::repo(variant)), repositoryName);
        EXPECT_EQ(tessaro::revision(tessaro::repo(variant)), "main");
    }
    // Parsing is exact and case-sensitive: unknown names and "" give nullopt.
    for (const std::string text : {"int4", "INT8", "", "fp16"}) {
        EXPECT_EQ(tessaro::duravuvVariantFromRawValue(text), std::nullopt) << text;
    }
    namespace constants = tessaro::DuravuvConstants;
    EXPECT_EQ(constants::sampleRate, 24000);
    EXPECT_EQ(constants::samplesPerFrame, 600);
    EXPECT_EQ(constants::maxFrames, 4000);
    EXPECT_EQ(constants::maxPhonemeLength, 510);
    EXPECT_EQ(constants::prosodyChannels, 224);
    EXPECT_EQ(constants::textChannels, 512);
    EXPECT_EQ(constants::defaultSpeed, 1.0f);
}

TEST_F(DuravuvModelStoreTest, ErrorSentences) {
    const std::vector<std::tuple<DuravuvError, DuravuvError::Case, std::string>> rows{
        {DuravuvError::downloadFailed("x"), DuravuvError::Case::downloadFailed, "Duravuv model download failed: x"},
        {DuravuvError::modelFileNotFound("vocab.json"), DuravuvError::Case::modelFileNotFound,
         "Duravuv model file not found: vocab.json"},
        {DuravuvError::corruptedModel("DuravuvText.mlmodelc", "bad"), DuravuvError::Case::corruptedModel,
         "Duravuv model DuravuvText.mlmodelc failed to load: bad"},
        {DuravuvError::unsupportedComputeUnits("all"), DuravuvError::Case::unsupportedComputeUnits,
         "Duravuv does not support compute units all: the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine."},
        {DuravuvError::inputProcessingFailed("y"), DuravuvError::Case::inputProcessingFailed,
         "Duravuv input processing failed: y"},
        {DuravuvError::durationOverflow(4200, 4000), DuravuvError::Case::durationOverflow,
         "Predicted duration 4200 frames exceeds the model limit (4000); shorten the input."},
        {DuravuvError::predictionFailed("z"), DuravuvError::Case::predictionFailed,
         "Duravuv CoreML prediction failed: z"},
        {DuravuvError::notInitialized(), DuravuvError::Case::notInitialized,
         "Duravuv backend is not initialized; call initialize() first."},
    };
    for (const auto& [error, errorCase, sentence] : rows) {
        EXPECT_EQ(error.errorCase(), errorCase);
        EXPECT_EQ(error.what(), sentence);
    }
}

// Both compute-unit values that include the GPU are rejected, with an explicit root and with the
// default root, before any hub request or folder creation, as the three checks at the end show.
TEST_F(DuravuvModelStoreTest, GpuComputeUnitsAreRefusedBeforeAnyRequestOrFolder) {
    hub.serve(duravuvRepository());
    const std::vector<std::pair<MLComputeUnits, std::string>> rows{{MLComputeUnits::cpuAndGPU, "cpuAndGPU"},
                                                                   {MLComputeUnits::all, "all"}};
    for (const auto& [units, name] : rows) {
        DuravuvModelStore withDirectory(DuravuvVariant::int8, models / "root", units);
        EXPECT_EQ(failure([&] { withDirectory.loadIfNeeded(); }, DuravuvError::Case::unsupportedComputeUnits),
                  "Duravuv does not support compute units " + name +
                      ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
        // With std::nullopt the store uses its default root; only a non-empty sentence of the
        // right case is required here.
        DuravuvModelStore withDefaultRoot(DuravuvVariant::fp32, std::nullopt, units);
        EXPECT_NE(failure([&] { withDefaultRoot.loadIfNeeded(); }, DuravuvError::Case::unsupportedComputeUnits), "");
    }
    EXPECT_TRUE(hub.requests().empty());
    // Neither the explicit root nor the cache folder under HOME was created.
    EXPECT_FALSE(fs::exists(models / "root"));
    EXPECT_FALSE(fs::exists(home / "cache"));
}

TEST_F(DuravuvModelStoreTest, PresentFilesLoadWithoutAnyRequestAndRecordTheComputeUnits) {
    fillRepository();
    testsupport::CapturedLog log("DuravuvModelStore");
    auto subject = store(MLComputeUnits::cpuAndNeuralEngine);
    // Before loadIfNeeded the accessors throw instead of loading on demand.
    EXPECT_EQ(failure([&] { subject.models(); }, DuravuvError::Case::notInitialized),
              "Duravuv backend is not initialized; call initialize() first.");
    subject.loadIfNeeded();
    EXPECT_TRUE(hub.requests().empty());
    const auto loaded = subject.models();
    // Both models carry the compute units passed to the store.
    EXPECT_EQ(loaded.text->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(loaded.acoustic->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // The scripted bundles expose the text output "asr_tok" and the acoustic input "noise".
    EXPECT_TRUE(loaded.text->modelDescription().outputDescriptionsByName.contains("asr_tok"));
    EXPECT_TRUE(loaded.acoustic->modelDescription().inputDescriptionsByName.contains("noise"));
    EXPECT_EQ(subject.vocabulary().map.at("b"), 6);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Duravuv int8 loaded from " + repoDirectory().string() +
                                                        " (cpuAndNeuralEngine)"}));
    // Loaded: a second call does nothing.
    subject.loadIfNeeded();
    // Still one log line: the second loadIfNeeded returned before logging.
    EXPECT_EQ(log.messages().size(), 1u);
    subject.unload();
    // After unload both accessors fail with the same not-initialized sentence.
    EXPECT_EQ(failure([&] { subject.models(); }, DuravuvError::Case::notInitialized), failure([&] {
                  subject.vocabulary();
              }, DuravuvError::Case::notInitialized));
}

TEST_F(DuravuvModelStoreTest, MissingFilesBringTheVariantFolderFromTheHub) {
    hub.serve(duravuvRepository());
    testsupport::CapturedLog log("DuravuvModelStore");
    auto subject = store(MLComputeUnits::cpuOnly, DuravuvVariant::fp32);
    // Only fp32 is requested, so the download fills the fp32 folder and leaves int8 absent.
    subject.loadIfNeeded();
    for (const char* name : {"DuravuvText.mlmodelc/coremldata.bin", "DuravuvAcoustic.mlmodelc/coremldata.bin",
                             "vocab.json"}) {
        EXPECT_TRUE(fs::exists(repoDirectory("fp32") / name)) << name;
    }
    EXPECT_FALSE(fs::exists(repoDirectory("int8")));
    // Every file request, recognized by "/resolve/" in its path, targets the fp32 folder of the
    // main revision.
    for (const auto& request : hub.requests()) {
        if (request.path.find("/resolve/") != std::string::npos) {
            EXPECT_NE(request.path.find("/resolve/main/fp32/"), std::string::npos) << request.path;
        }
    }
    EXPECT_EQ(subject.vocabulary().map.size(), 3u);
    // The download announcement is logged before the load line, which names the folder and compute
    // units.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Downloading Duravuv fp32 CoreML models from HuggingFace\u2026",
                                  "Duravuv fp32 loaded from " + repoDirectory("fp32").string() + " (cpuOnly)"}));
}

TEST_F(DuravuvModelStoreTest, DefaultRootIsTheModelsFolderOfTheSynthesisCache) {
    hub.serve(duravuvRepository());
    DuravuvModelStore subject(DuravuvVariant::int8, std::nullopt, MLComputeUnits::cpuOnly);
    subject.loadIfNeeded();
    // The default root is the XDG cache plus tessaro/Models, followed by the usual repository and
    // variant folders.
    EXPECT_TRUE(fs::exists(home / "cache/tessaro/Models/duravuv-8m-coreml/int8/vocab.json"));
}

TEST_F(DuravuvModelStoreTest, HubFailureIsADownloadFailure) {
    // The hub serves only an unrelated repository, so the fetch fails and is reported as
    // downloadFailed with the hub's message after the prefix.
    hub.serve(testsupport::HubRepository("Norvale/other"));
    auto subject = store();
    const auto sentence = failure([&] { subject.loadIfNeeded(); }, DuravuvError::Case::downloadFailed);
    EXPECT_TRUE(sentence.starts_with("Duravuv model download failed: ")) << sentence;
}

TEST_F(DuravuvModelStoreTest, UnloadableModelIsCorruptedAndDamagedVocabularyIsNotFound) {
    fillRepository();
    // The acoustic bundle is replaced by one file that is not a model, so loading it fails as
    // corruptedModel rather than as a missing file.
    fs::remove_all(repoDirectory() / "DuravuvAcoustic.mlmodelc");
    models.write(repoDirectory() / "DuravuvAcoustic.mlmodelc/coremldata.bin", "not a model");
    auto subject = store();
    const auto corrupted = failure([&] { subject.loadIfNeeded(); }, DuravuvError::Case::corruptedModel);
    EXPECT_TRUE(corrupted.starts_with("Duravuv model DuravuvAcoustic.mlmodelc failed to load: ")) << corrupted;
    // The text model stays; the store as a whole is not loaded.
    EXPECT_THROW(subject.models(), DuravuvError);

    // The vocabulary is cut off mid-object while the bundles are rewritten intact.
    fillRepository("{\"a\": ");
    std::string parserText;
    try {
        // The parser's own message is read from a direct load so the store's sentence can be
        // compared exactly: the store appends this text after "vocab.json: ".
        tessaro::DudevaRerVocab::load(repoDirectory() / "vocab.json");
    } catch (const std::exception& error) {
        parserText = error.what();
    }
    ASSERT_NE(parserText, "");
    EXPECT_EQ(failure([&] { subject.loadIfNeeded(); }, DuravuvError::Case::modelFileNotFound),
              "Duravuv model file not found: vocab.json: " + parserText);
    // Models and vocabulary are tracked apart: the models are now loaded while the vocabulary
    // stays unavailable.
    EXPECT_NO_THROW(subject.models());
    EXPECT_THROW(subject.vocabulary(), DuravuvError);
    // Files were present in both attempts, so nothing was downloaded despite the damage.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DuravuvModelStoreTest, ModelTheHubLacksFailsTheDownload) {
    testsupport::HubRepository repository(repositoryName);
    // The repository holds the acoustic bundle and vocabulary but no text bundle.
    repository.bundle("int8/DuravuvAcoustic.mlmodelc", scripted::acousticFunction());
    repository.file("int8/vocab.json", vocabJson);
    hub.serve(repository);
    auto subject = store();
    EXPECT_EQ(failure([&] { subject.loadIfNeeded(); }, DuravuvError::Case::downloadFailed),
              "Duravuv model download failed: Model file not found: DuravuvText.mlmodelc");
}

TEST_F(DuravuvModelStoreTest, UnloadIsNotBlockedByARunningDownload) {
    // Each file body takes at least 0.4 s, so the transfer outlasts the unload by far.
    hub.serve(duravuvRepository().throttle(400'000));
    auto subject = store();
    std::atomic<bool> loaded = false;
    std::thread loader([&] {
        subject.loadIfNeeded();
        loaded = true;
    });
    while (hub.requests().empty()) std::this_thread::yield();
    subject.unload();
    // unload returned while loadIfNeeded was still inside the transfer.
    EXPECT_FALSE(loaded);
    loader.join();
    // The running load finishes and leaves the models available, so unload does not cancel it.
    EXPECT_NO_THROW(subject.models());
}

}  // namespace
