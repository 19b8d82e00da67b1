/*
 * Tests how StreamingNemotronMultilingualAsrManager::downloadVariant fetches a language and
 * chunk-size variant from a loopback hub into a local model folder. The fixture points the model
 * registry at the hub and serves two family folders, latin/20ms and multilingual/560ms, each
 * holding metadata, tokenizer, compiled bundles and an encoder package. It also captures the
 * "NemotronMultilingualStreaming" log. The tests cover the folder layout, that packages are
 * skipped, that a cached variant issues no requests, re-fetching a tokenizer with a duplicate
 * blank (kept when offline), concurrent re-fetches, and downloadAndPreloadShared returning loaded
 * models.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using tessaro::StreamingNemotronMultilingualAsrManager;

namespace {

// Ids 7 and 43 both map to "<blank>". A second blank under another numeric id is the one tokenizer
// shape the download treats as defective and fetches again.
const std::string corruptVocabulary = R"({"5": "▁guten", "7": "<blank>", "43": "<blank>"})";

class StreamingNemotronMultilingualAsrManagerDownloadTest : public ::testing::Test {
protected:
    // The registry is reset before the base URL is set, so the reset cannot discard the hub
    // address. Offline mode is static state that a test can leave on, so it is cleared here and
    // again in the destructor.
    StreamingNemotronMultilingualAsrManagerDownloadTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        testsupport::registerNemotronScriptedModels();
        // The same int8 encoder bundle is served as both encoder.mlmodelc and encoder.mlpackage.
        // Whether the package was fetched can then be read from the presence of the folder alone.
        const auto bundles = testsupport::nemotronBundles(testsupport::NemotronModelOptions{}.withFused());
        testsupport::HubRepository repository(tessaro::remotePath(tessaro::Repo::nemotronMultilingual));
        // Both families get identical files and differ only in path, so each test shows which
        // family a language and chunk size resolve to.
        for (const std::string family : {"latin/20ms/", "multilingual/560ms/"}) {
            repository.file(family + "metadata.json", nemotrontest::multilingualMetadataJson())
                .file(family + "tokenizer.json", nemotrontest::multilingualVocabularyJson())
                .bundle(family + "encoder.mlmodelc", bundles.at("encoder/encoder_int8.mlmodelc"))
                .bundle(family + "decoder_joint.mlmodelc", bundles.at("decoder_joint.mlmodelc"))
                .bundle(family + "encoder.mlpackage", bundles.at("encoder/encoder_int8.mlmodelc"));
        }
        hub.serve(repository);
    }
    // Puts the static client and registry state back, so tests built on other fixtures start
    // online with an empty registry.
    ~StreamingNemotronMultilingualAsrManagerDownloadTest() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // Local folder that "fr" at 20 ms resolves to, one level per family part below the
    // nemotron-multilingual directory.
    std::filesystem::path variant() const { return root / "nemotron-multilingual" / "latin" / "20ms"; }
    // Every call uses the same arguments, so repeated calls target one folder and tests can
    // compare hub request counts before and after.
    std::filesystem::path download() const { return StreamingNemotronMultilingualAsrManager::downloadVariant("fr", 20, root); }
    static std::string read(const std::filesystem::path& file) { return platform::foundation::FileSystem::readFile(file); }

    // Matches a whole log line exactly; a prefix or substring does not count.
    bool logged(const std::string& line) const {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder temporary;
    // Members initialise in declaration order, so temporary already exists when root is built from
    // it.
    const std::filesystem::path root = temporary / "models";
    testsupport::ProcessEnvironment environment;
    testsupport::CapturedLog log{"NemotronMultilingualStreaming"};
};

TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, FetchesTheFamilyFolderWithoutPackages) {
    EXPECT_EQ(download(), variant());
    EXPECT_TRUE(std::filesystem::exists(variant() / "encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(std::filesystem::exists(variant() / "decoder_joint.mlmodelc"));
    // The package served beside the compiled encoder must not be downloaded; the log line states
    // ".mlmodelc only".
    EXPECT_FALSE(std::filesystem::exists(variant() / "encoder.mlpackage"));
    EXPECT_EQ(read(variant() / "tokenizer.json"), nemotrontest::multilingualVocabularyJson());
    EXPECT_TRUE(logged("Downloading multilingual variant latin/20ms (.mlmodelc only)..."));

    // A second request in the same root shows that "ja" at 560 ms lands in multilingual/560ms,
    // beside the first variant.
    const auto ja = StreamingNemotronMultilingualAsrManager::downloadVariant("ja", 560, root);
    EXPECT_EQ(ja, root / "nemotron-multilingual" / "multilingual" / "560ms");
    EXPECT_TRUE(std::filesystem::exists(ja / "metadata.json"));
}

TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, WithoutARootTheModelsDirectoryIsUsed) {
    // With no root argument, the variant goes under $XDG_DATA_HOME/Tessaro/Models.
    environment.set("XDG_DATA_HOME", (temporary / "data").string());
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::downloadVariant("fr", 20),
              temporary / "data" / "Tessaro" / "Models" / "nemotron-multilingual" / "latin" / "20ms");
}

TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, ACachedVariantIsUsedWithoutAsking) {
    download();
    // Deleting the encoder shows that the cache check does not require encoder.mlmodelc. The
    // second call makes no request and does not restore it.
    std::filesystem::remove_all(variant() / "encoder.mlmodelc");
    const auto before = hub.requests().size();
    EXPECT_EQ(download(), variant());
    EXPECT_EQ(hub.requests().size(), before);
    EXPECT_TRUE(logged("Using cached multilingual variant at " + variant().string()));
    EXPECT_FALSE(std::filesystem::exists(variant() / "encoder.mlmodelc"));
}

TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, OnlyASecondBlankUnderAnotherIdIsADefect) {
    download();
    // None of these has the duplicate-blank shape. They are a single blank, two blanks under keys
    // that are not numeric ids, a non-string value, invalid JSON and a JSON array. Each must be
    // left as written, with no request.
    for (const std::string sound : {R"({"5": "▁guten", "43": "<blank>"})", R"({"x": "<blank>", "": "<blank>"})",
                                    R"({"5": 7, "7": "<blank>"})", "not json", R"(["<blank>"])"}) {
        streamingtest::writeText(variant() / "tokenizer.json", sound);
        const auto before = hub.requests().size();
        download();
        // Streaming the case text names which tokenizer failed.
        EXPECT_EQ(hub.requests().size(), before) << sound;
        EXPECT_EQ(read(variant() / "tokenizer.json"), sound);
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, ADefectiveVocabularyIsFetchedAgain) {
    download();
    streamingtest::writeText(variant() / "tokenizer.json", corruptVocabulary);
    // A leftover sidecar from an earlier run must not survive the re-fetch.
    streamingtest::writeText(variant() / "tokenizer.json.corrupt", "stale");
    EXPECT_EQ(download(), variant());
    EXPECT_EQ(read(variant() / "tokenizer.json"), nemotrontest::multilingualVocabularyJson());
    EXPECT_FALSE(std::filesystem::exists(variant() / "tokenizer.json.corrupt"));
    EXPECT_TRUE(logged("Cached tokenizer.json at " + (variant() / "tokenizer.json").string() +
                       " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file"));
    EXPECT_TRUE(logged("Repaired tokenizer.json for latin/20ms"));
}

// Offline, a re-fetch failure is logged and the defective copy stays in place, while the variant
// path is still returned. A variant never downloaded ("de" at 1120 ms) has nothing cached and
// throws networkDisabled.
TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, OfflineARepairKeepsTheOldVocabularyAndAFirstDownloadFails) {
    download();
    streamingtest::writeText(variant() / "tokenizer.json", corruptVocabulary);
    tessaro::HFClient::setOfflineMode(true);
    EXPECT_EQ(download(), variant());
    EXPECT_EQ(read(variant() / "tokenizer.json"), corruptVocabulary);
    EXPECT_FALSE(std::filesystem::exists(variant() / "tokenizer.json.corrupt"));
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& line) {
        return line.starts_with("Could not re-download tokenizer.json (") &&
               line.ends_with("); keeping the cached copy");
    }));
    try {
        StreamingNemotronMultilingualAsrManager::downloadVariant("de", 1120, root);
        ADD_FAILURE() << "a first download offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled);
    }
}

// Two threads re-fetch the same defective file at once. Whatever their interleaving, each round
// must end with the full vocabulary and no .corrupt sidecar. Three rounds give more chances for
// the calls to overlap.
TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, TwoRepairsNeverLoseTheVocabulary) {
    download();
    for (int round = 0; round < 3; ++round) {
        streamingtest::writeText(variant() / "tokenizer.json", corruptVocabulary);
        std::thread other([&] { download(); });
        download();
        other.join();
        EXPECT_EQ(read(variant() / "tokenizer.json"), nemotrontest::multilingualVocabularyJson());
        EXPECT_FALSE(std::filesystem::exists(variant() / "tokenizer.json.corrupt"));
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerDownloadTest, DownloadAndPreloadGivesALoadedSet) {
    // Downloads "en-GB" at 20 ms and then preloads it. The tokenizer built from the served
    // vocabulary maps id 40 to "<de>".
    const auto shared = StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared("en-GB", 20, root);
    EXPECT_TRUE(shared.encoder && shared.decoderJoint);
    EXPECT_EQ(shared.tokenizer->rawToken(40), "<de>");
}

}  // namespace
