/*
 * Tests how the Nano model set is loaded from a cache folder that holds four models and five
 * auxiliary files, with a loopback hub standing in for the remote repository. The checks are: a
 * complete folder loads with no request; a missing auxiliary file is fetched alone; a folder of
 * the wrong capacity pulls the other variant; malformed auxiliaries are re-fetched once when
 * online, and only reported when offline. A failed fetch names its file and status and leaves
 * earlier downloads in place. Hub request counts are read per file, in the fixed auxNames order.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "MalformedAsset.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ChatterboxScriptedModels.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace cb = testsupport::chatterbox;
using testing::Contains;
using testing::ElementsAre;

// Repository path segment in every hub URL the loader requests.
const std::string repoName = "Norvale/chatterbox-nano-coreml";
// Order matters: auxRequests reports counts in this order, and a failed fetch stops the files
// after it.
const std::vector<std::string> auxNames{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                        "tokenizer/vocab.json", "tokenizer/merges.txt",
                                        "tokenizer/added_tokens.json"};

// Creates missing parent folders, since tables and tokenizer files live in subfolders.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Tables whose text embedding is a row short.
const std::string& shortTables() {
    // 50,275 text rows against the 50,276 a valid table holds. Built once, so a test can compare
    // the file byte for byte afterwards.
    static const std::string bytes = cb::nano::tablesBytes(50275);
    return bytes;
}

class ChatterboxNanoModelsTest : public ::testing::Test {
protected:
    // Isolates HOME, the cache and the registry as the manager tests do, and registers the
    // scripted models so the written model folders can load.
    ChatterboxNanoModelsTest() {
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        environment.set("REGISTRY_URL", hub.baseUrl());
        ModelRegistry::resetForTesting();
        HFClient::setOfflineMode(false);
        cb::ChatterboxScriptedModels::registerOnce();
    }
    ~ChatterboxNanoModelsTest() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
    }

    fs::path repoDir() const { return home / "cache/tessaro/Models/chatterbox-nano"; }

    // Standard-capacity models plus auxiliaries, with a 40-token voice by default.
    void writeStandardFolder(std::int64_t promptTokens = 40) const {
        cb::nano::writeModels(repoDir(), false);
        cb::nano::writeAuxFiles(repoDir(), promptTokens);
    }

    // One count per auxiliary file, in auxNames order, of the hub requests for its resolve path.
    std::vector<std::size_t> auxRequests() const {
        std::vector<std::size_t> counts;
        for (const auto& name : auxNames) counts.push_back(hub.requestsFor("/" + repoName + "/resolve/main/" + name).size());
        return counts;
    }

    testsupport::ProcessEnvironment environment;
    testsupport::TemporaryFolder home;
    testsupport::LoopbackHub hub;
};

// Four models and five auxiliaries already cached: the loader uses them as they are and logs only
// the cache hit.
TEST_F(ChatterboxNanoModelsTest, NineFilesPresentLoadWithoutARequest) {
    writeStandardFolder();
    const testsupport::CapturedLog log("ChatterboxNanoModels");
    std::atomic<int> progress{0};
    const auto models = ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard,
                                                   [&](const DownloadProgress&) { ++progress; });
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(progress.load(), 0);
    EXPECT_THAT(log.messages(), ElementsAre("Chatterbox Nano assets found in cache at " + repoDir().string()));
    EXPECT_EQ(models.repoDir, repoDir());
    EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::standard);
    // Each of the four models is set up for CPU and GPU.
    for (const auto& model : {models.prefill, models.decode, models.flow, models.vocoder}) {
        EXPECT_EQ(model->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndGPU);
    }
    EXPECT_EQ(models.tables.textEmb.rows, 50276);
    EXPECT_EQ(models.tables.speechEmb.rows, 6563);
    EXPECT_EQ(models.voice.condEmb.rows, cb::nano::conditioningRows);
    EXPECT_EQ(models.voice.promptTokens.size(), 40U);
}

// Only the missing file is requested: the fourth count is 1 and the others stay 0.
TEST_F(ChatterboxNanoModelsTest, OneMissingAuxiliaryFileDownloadsThenFetchesIt) {
    hub.serve(cb::nano::repository());
    writeStandardFolder();
    fs::remove(repoDir() / "tokenizer/merges.txt");
    const testsupport::CapturedLog log("ChatterboxNanoModels");
    ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard, {});
    EXPECT_THAT(auxRequests(), ElementsAre(0U, 0U, 0U, 1U, 0U));
    const auto messages = log.messages();
    EXPECT_THAT(messages, Contains("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
    EXPECT_THAT(messages, Contains("Fetching chatterbox-nano tokenizer/merges.txt from " + hub.baseUrl() + "/" +
                                   repoName + "/resolve/main/tokenizer/merges.txt"));
}

// The cached standard models do not satisfy an extended load, so the extended flow and vocoder are
// downloaded. The auxiliaries are shared between capacities and are not fetched again.
TEST_F(ChatterboxNanoModelsTest, AStandardFolderLoadedForExtendedDownloadsTheExtendedVariant) {
    hub.serve(cb::nano::repository());
    writeStandardFolder();
    const testsupport::CapturedLog log("ChatterboxNanoModels");
    const auto models = ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::extended, {});
    EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::extended);
    EXPECT_THAT(log.messages(), Contains("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
    const auto requests = hub.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const testsupport::RecordedRequest& request) {
        return request.path.find("FlowMean-N1000-fp16.mlmodelc") != std::string::npos;
    }));
    EXPECT_TRUE(fs::exists(repoDir() / "FlowMean-N1000-fp16.mlmodelc"));
    EXPECT_TRUE(fs::exists(repoDir() / "HiFT-T2000-fp16.mlmodelc"));
    EXPECT_THAT(auxRequests(), ElementsAre(0U, 0U, 0U, 0U, 0U));
}

// A malformed tables file triggers a single re-fetch of all five auxiliaries, not just the bad
// one. The loader then succeeds with the full 50,276 rows and logs the failure once.
TEST_F(ChatterboxNanoModelsTest, CorruptTablesAreRepairedOnceOnline) {
    hub.serve(cb::nano::repository());
    writeStandardFolder();
    writeFile(repoDir() / "tables/tables.safetensors", shortTables());
    const testsupport::CapturedLog log("ChatterboxNanoModels");
    const auto models = ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard, {});
    EXPECT_EQ(models.tables.textEmb.rows, 50276);
    EXPECT_THAT(auxRequests(), ElementsAre(1U, 1U, 1U, 1U, 1U));
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& message) { return message.starts_with("Aux assets failed"); }),
              1);
    EXPECT_THAT(messages, Contains("Aux assets failed to load (Chatterbox asset is malformed: tables dimensions "
                                   "mismatch); re-fetching"));
}

// Offline, the malformed-asset error reaches the caller with its original message. Every auxiliary
// stays on disk, the bad tables keep their bytes, and no request is made.
TEST_F(ChatterboxNanoModelsTest, OfflineTheDamageIsReportedAndNothingIsDeleted) {
    writeStandardFolder();
    writeFile(repoDir() / "tables/tables.safetensors", shortTables());
    HFClient::setOfflineMode(true);
    const testsupport::CapturedLog log("ChatterboxNanoModels");
    EXPECT_EQ(malformedAssetMessage(
                  [&] { ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard, {}); }),
              "tables dimensions mismatch");
    EXPECT_THAT(log.messages(), Contains("Offline mode: aux assets failed to load and re-fetch blocked. Chatterbox "
                                         "asset is malformed: tables dimensions mismatch"));
    for (const auto& name : auxNames) EXPECT_TRUE(fs::exists(repoDir() / name)) << name;
    EXPECT_EQ(testsupport::readFileBytes(repoDir() / "tables/tables.safetensors"), shortTables());
    EXPECT_TRUE(hub.requests().empty());
}

// The repository serves models and only the first three auxiliaries, so merges.txt returns 404.
TEST_F(ChatterboxNanoModelsTest, ANotFoundMergesFileNamesItsDescriptionAndKeepsEarlierFiles) {
    auto repository = cb::nano::repository(cb::ModelOptions{}, false);
    const auto files = cb::nano::auxFiles();
    for (const auto& name : {auxNames[0], auxNames[1], auxNames[2]}) repository.file(name, files.at(name));
    hub.serve(repository);
    try {
        ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard, {});
        FAIL() << "loaded without merges";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "chatterbox-nano tokenizer/merges.txt");
        EXPECT_EQ(error.statusCode(), 404);
    }
    // Fetching stops at the failing merges file: added_tokens.json is never requested, and the
    // three earlier files stay on disk.
    EXPECT_THAT(auxRequests(), ElementsAre(1U, 1U, 1U, 1U, 0U));
    for (const auto& name : {auxNames[0], auxNames[1], auxNames[2]}) EXPECT_TRUE(fs::exists(repoDir() / name)) << name;
    EXPECT_FALSE(fs::exists(repoDir() / auxNames[3]));
}

// Offline, so each bad voice file is reported as it is. Each row overwrites the voice before
// loading. 301 tokens with 600 rows breaks the two-rows-per-token shape, and 600 tokens with 1200
// rows keeps it but goes past 1000 feature rows.
TEST_F(ChatterboxNanoModelsTest, VoiceShapesUpToAThousandFeatureRowsLoad) {
    writeStandardFolder();
    HFClient::setOfflineMode(true);  // a failure is reported, not repaired
    struct Row {
        std::int64_t tokens;
        std::int64_t featureRows;
        const char* expected;
    };
    for (const auto& row : {Row{300, 600, "no error"}, Row{301, 600, "voice dimensions mismatch"},
                            Row{600, 1200, "voice dimensions mismatch"}}) {
        SCOPED_TRACE(row.tokens);
        writeFile(repoDir() / "tables/voice-default.safetensors", cb::nano::voiceBytes(row.tokens, row.featureRows));
        EXPECT_EQ(malformedAssetMessage(
                      [&] { ChatterboxNanoModels::load(std::nullopt, ChatterboxNanoOutputCapacity::standard, {}); }),
                  row.expected);
    }
}

}  // namespace
}  // namespace tessaro
