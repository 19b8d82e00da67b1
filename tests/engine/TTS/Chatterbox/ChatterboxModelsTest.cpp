/*
 * Tests ChatterboxModels::load, and ChatterboxModelCache's handling of auxiliary files, against a
 * temporary cache folder and a LoopbackHub. A load needs the core models plus three auxiliary
 * files: tables, the default voice and the tokenizer. The tests cover a complete cache, a fresh
 * download into a chosen root, fetching only a missing file, re-fetching damaged files once,
 * offline behaviour, HTTP errors, interrupted bodies and cancellation. Per-file request counts,
 * read through auxRequests in auxNames order, show what went over the network, and captured log
 * lines show which path was taken.
 */
#include "engine/TTS/Chatterbox/ChatterboxModels.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/Chatterbox/Assets/ChatterboxModelCache.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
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

const std::string repoName = "Norvale/chatterbox-multilingual-coreml";
// The order of this list is the order of the counts that auxRequests returns.
const std::vector<std::string> auxNames{"tables/tables.safetensors", "tables/voice-default.safetensors",
                                        "tokenizer/grapheme_mtl_merged_expanded_v1.json"};

// Tables whose text embedding is ten rows short.
std::string damagedTables() {
    testsupport::SafetensorsWriter writer;
    const std::vector<float> row(1024, 0.5F);
    // All four tensors get the same one-row [1, 1024] shape, which the loader rejects as a tables
    // dimensions mismatch.
    for (const char* name : {"text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb"}) writer.addF32(name, {1, 1024}, row);
    return writer.bytes();
}

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // Creates missing parent folders and replaces any existing file with exactly the given bytes.
    std::ofstream(file, std::ios::binary) << bytes;
}

class ChatterboxModelsTest : public ::testing::Test {
protected:
    ChatterboxModelsTest() {
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        environment.set("REGISTRY_URL", hub.baseUrl());
        ModelRegistry::resetForTesting();
        HFClient::setOfflineMode(false);
        cb::ChatterboxScriptedModels::registerOnce();
    }
    ~ChatterboxModelsTest() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
    }

    // The folder load uses when it gets no root:
    // XDG_CACHE_HOME/tessaro/Models/chatterbox-multilingual.
    fs::path defaultRepoDir() const { return home / "cache/tessaro/Models/chatterbox-multilingual"; }

    // Counts hub requests for one repository file under its resolve/main path.
    std::size_t requestsFor(const std::string& path) const {
        return hub.requestsFor("/" + repoName + "/resolve/main/" + path).size();
    }
    std::vector<std::size_t> auxRequests() const {
        std::vector<std::size_t> counts;
        for (const auto& name : auxNames) counts.push_back(requestsFor(name));
        return counts;
    }

    testsupport::ProcessEnvironment environment;
    testsupport::TemporaryFolder home;
    testsupport::LoopbackHub hub;
};

TEST_F(ChatterboxModelsTest, ACompleteCacheLoadsWithoutARequest) {
    cb::writeModels(defaultRepoDir());
    cb::writeAuxFiles(defaultRepoDir());
    const testsupport::CapturedLog log("ChatterboxModels");
    const auto models = ChatterboxModels::load(std::nullopt, {});
    // Everything was cached, so the hub saw no request and the only log line names the cache
    // folder.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_THAT(log.messages(), ElementsAre("Chatterbox assets found in cache at " + defaultRepoDir().string()));
    EXPECT_EQ(models.repoDir, defaultRepoDir());
    for (const auto& model : {models.prefill, models.decode, models.flow, models.vocoder}) {
        EXPECT_EQ(model->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndGPU);
    }
    // 34 and 8194 equal condLength and outputVocabSize in ChatterboxConstants.
    EXPECT_EQ(models.voice.condEmb.rows, 34);
    EXPECT_EQ(models.tables.speechEmb.rows, 8194);
}

TEST_F(ChatterboxModelsTest, AnEmptyFolderIsDownloadedThenTheAuxiliaryFilesAreFetched) {
    hub.serve(cb::repository());
    testsupport::TemporaryFolder root;
    const testsupport::CapturedLog log("ChatterboxModels");
    std::atomic<int> progress{0};
    const auto models = ChatterboxModels::load(root.path(), [&](const DownloadProgress&) { ++progress; });
    // With a root given by the caller, the repository folder sits directly inside it, without the
    // Models level of the default layout.
    EXPECT_EQ(models.repoDir, root / "chatterbox-multilingual");
    EXPECT_FALSE(fs::exists(root / "Models"));
    EXPECT_GT(progress.load(), 0);
    // Each auxiliary file was requested exactly once.
    EXPECT_THAT(auxRequests(), ElementsAre(1U, 1U, 1U));
    const auto messages = log.messages();
    EXPECT_THAT(messages, Contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
    EXPECT_THAT(messages, Contains("Fetching chatterbox tables/tables.safetensors from " + hub.baseUrl() + "/" +
                                   repoName + "/resolve/main/tables/tables.safetensors"));
}

TEST_F(ChatterboxModelsTest, OnlyTheMissingVoiceIsFetchedAfterTheDownload) {
    hub.serve(cb::repository());
    cb::writeModels(defaultRepoDir());
    cb::writeAuxFiles(defaultRepoDir());
    // Only the voice file is removed; the core models and the other two auxiliary files stay.
    fs::remove(defaultRepoDir() / "tables/voice-default.safetensors");
    const testsupport::CapturedLog log("ChatterboxModels");
    ChatterboxModels::load(std::nullopt, {});
    // Only the voice is fetched, yet the download log line still appears.
    EXPECT_THAT(auxRequests(), ElementsAre(0U, 1U, 0U));
    EXPECT_THAT(log.messages(), Contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
}

TEST_F(ChatterboxModelsTest, DamagedAuxiliaryFilesAreRepairedOnceOnline) {
    hub.serve(cb::repository());
    cb::writeModels(defaultRepoDir());
    cb::writeAuxFiles(defaultRepoDir());
    // The cache now holds tables that parse but have the wrong dimensions.
    writeFile(defaultRepoDir() / "tables/tables.safetensors", damagedTables());
    const testsupport::CapturedLog log("ChatterboxModels");
    const auto models = ChatterboxModels::load(std::nullopt, {});
    EXPECT_EQ(models.tables.textEmb.rows, 2454);
    // After the failed load, all three auxiliary files are fetched again, not only the damaged
    // one. The re-fetched tables have the full 2454 text rows.
    EXPECT_THAT(auxRequests(), ElementsAre(1U, 1U, 1U));
    EXPECT_THAT(log.messages(), Contains("Aux assets failed to load (Chatterbox asset is malformed: tables dimensions "
                                         "mismatch); re-fetching"));
}

TEST_F(ChatterboxModelsTest, ASecondFailureIsReportedWithoutAThirdTry) {
    // The auxiliary files are added one by one, with the tables swapped for the damaged version,
    // so the re-fetch brings back the same damage.
    auto repository = cb::repository(cb::ModelOptions{}, false);
    for (const auto& [path, bytes] : cb::auxFiles()) {
        repository.file(path, path == auxNames[0] ? damagedTables() : bytes);
    }
    hub.serve(repository);
    cb::writeModels(defaultRepoDir());
    cb::writeAuxFiles(defaultRepoDir());
    writeFile(defaultRepoDir() / "tables/tables.safetensors", damagedTables());
    const testsupport::CapturedLog log("ChatterboxModels");
    try {
        ChatterboxModels::load(std::nullopt, {});
        FAIL() << "the damaged tables loaded";
    } catch (const ChatterboxError& error) {
        EXPECT_STREQ(error.what(), "Chatterbox asset is malformed: tables dimensions mismatch");
    }
    // One re-fetch per file and one failure log line: the second failure is thrown, not retried.
    EXPECT_THAT(auxRequests(), ElementsAre(1U, 1U, 1U));
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& message) { return message.starts_with("Aux assets failed"); }),
              1);
}

TEST_F(ChatterboxModelsTest, OfflineTheDamageIsReportedAndNothingIsDeleted) {
    cb::writeModels(defaultRepoDir());
    cb::writeAuxFiles(defaultRepoDir());
    writeFile(defaultRepoDir() / "tables/tables.safetensors", damagedTables());
    HFClient::setOfflineMode(true);
    const testsupport::CapturedLog log("ChatterboxModels");
    // Offline, the damaged tables raise ChatterboxError instead of starting a download.
    EXPECT_THROW(ChatterboxModels::load(std::nullopt, {}), ChatterboxError);
    EXPECT_THAT(log.messages(), Contains("Offline mode: aux assets failed to load and re-fetch blocked. Chatterbox "
                                         "asset is malformed: tables dimensions mismatch"));
    // The damaged file is left byte for byte as it was, and every auxiliary file still exists.
    EXPECT_EQ(testsupport::readFileBytes(defaultRepoDir() / "tables/tables.safetensors"), damagedTables());
    for (const auto& name : auxNames) EXPECT_TRUE(fs::exists(defaultRepoDir() / name)) << name;
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ChatterboxModelsTest, OfflineAMissingFileFailsWithoutARequest) {
    // Only the core models are cached; the auxiliary files are absent.
    cb::writeModels(defaultRepoDir());
    HFClient::setOfflineMode(true);
    try {
        ChatterboxModels::load(std::nullopt, {});
        FAIL() << "loaded offline without auxiliary files";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
    // Builds the cache directly to test ensureAuxAssets on its own. The logger is static, so the
    // pointer stored in the cache stays valid.
    ChatterboxModelCache cache{Repo::chatterbox, home / "cache/tessaro/Models", std::nullopt, {}, auxNames, "", "",
                               "chatterbox", nullptr};
    static const AppLogger logger("ChatterboxModels");
    cache.logger = &logger;
    try {
        cache.ensureAuxAssets({});
        FAIL() << "fetched offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
    // Neither the full load nor the direct call reached the hub.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ChatterboxModelsTest, ANotFoundAuxiliaryFileNamesItsDescriptionAndStatus) {
    // With no auxiliary files served, the first of them, the tables, answers 404.
    hub.serve(cb::repository(cb::ModelOptions{}, false));
    try {
        ChatterboxModels::load(std::nullopt, {});
        FAIL() << "loaded without tables";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "chatterbox tables/tables.safetensors");
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading chatterbox tables/tables.safetensors");
    }
    // The failure stops the fetch, so the voice and the tokenizer are never requested.
    EXPECT_THAT(auxRequests(), ElementsAre(1U, 0U, 0U));
}

TEST_F(ChatterboxModelsTest, ADroppedBodyLeavesNoFileBehind) {
    hub.serve(cb::repository(cb::ModelOptions{}, false));
    testsupport::HubAnswer dropped;
    dropped.body = cb::auxFiles().at(auxNames[0]);
    // The hub sends part of the body and then drops the connection.
    dropped.dropAfter = 1000;
    hub.serve("/" + repoName + "/resolve/main/" + auxNames[0], dropped);
    EXPECT_ANY_THROW(ChatterboxModels::load(std::nullopt, {}));
    // No partial tables file remains after the interrupted download.
    EXPECT_FALSE(fs::exists(defaultRepoDir() / auxNames[0]));
    // A single request shows that the interrupted fetch is not retried within the load.
    EXPECT_EQ(requestsFor(auxNames[0]), 1U);
}

TEST_F(ChatterboxModelsTest, ACancelledLoadPassesTheCancellationOn) {
    cb::writeModels(defaultRepoDir());
    cb::writeAuxFiles(defaultRepoDir());
    std::stop_source stop;
    // The stop is requested before load starts, so load is cancelled even though the cache is
    // complete.
    stop.request_stop();
    EXPECT_THROW(ChatterboxModels::load(std::nullopt, {}, stop.get_token()), CancellationError);
    // Cancelling removes no cached file and sends no request.
    for (const auto& name : auxNames) EXPECT_TRUE(fs::exists(defaultRepoDir() / name)) << name;
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
}  // namespace tessaro
