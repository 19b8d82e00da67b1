/*
 * Tests NeuTtsModels::load for a cached folder, for a download into the default root, and for
 * references that are missing, refused or blocked by offline mode. They also cover a broken
 * tokenizer and a damaged model bundle. The models always load in the order prefill, decode,
 * codec, and each uses its own compute units; the tokenizer is read only after them. A complete
 * cache makes no hub requests, while a missing file leads to a repository listing and then fetches
 * of only the references still absent.
 */
#include "engine/TTS/NeuTts/NeuTtsModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "tests/engine/TTS/NeuTts/NeuTtsHub.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/FileSystem.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using namespace neutts_test;
namespace scripted = testsupport::neutts;
using platform::ml::MLComputeUnits;

class NeuTtsModelsTest : public HubFixture {
protected:
    // Everything the set needs, below `root`/neutts-2e.
    void cacheComplete(const fs::path& root, const std::set<std::string>& without = {}) const {
        // Writes the scripted bundles, the hub's 16-token tokenizer and every reference not in
        // `without`, just as a finished download would leave them.
        const auto folder = root / "neutts-2e";
        scripted::writeBundles(folder, scriptedOptions());
        home.write(folder / "tokenizer.json", hubTokenizerJson());
        for (const auto& [file, json] : referenceFiles()) {
            if (!without.contains(file)) home.write(folder / file, json);
        }
    }
};

TEST_F(NeuTtsModelsTest, LoadsACompleteFolderWithoutFetching) {
    const testsupport::CapturedLog log("NeuTtsModels");
    const auto root = home / "F";
    cacheComplete(root);
    const auto models = NeuTtsModels::load(root, nullptr);

    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(models.repoDir, root / "neutts-2e");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"NeuTTS-2E assets found in cache at " + (root / "neutts-2e").string()}));
    EXPECT_EQ(scripted::record().loadOrder, (std::vector<std::string>{"prefill", "decode", "codec"}));
    // Prefill runs on all units, decode on the CPU and GPU, and the codec on the CPU and Neural
    // Engine.
    EXPECT_EQ(models.prefill->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.tokenizer->tokenId("<|speech_0|>"), speechZero);
}

TEST_F(NeuTtsModelsTest, DownloadsIntoTheDefaultRootAndFetchesEachReference) {
    hub.serve(repository(scriptedOptions()));
    const testsupport::CapturedLog log("NeuTtsModels");
    int progressCalls = 0;
    // With no root given, the set goes under the fixture's XDG_CACHE_HOME, that is
    // home/.cache/tessaro/Models.
    const auto models = NeuTtsModels::load(std::nullopt, [&](const DownloadProgress&) { ++progressCalls; });

    const auto folder = home / ".cache/tessaro/Models/neutts-2e";
    EXPECT_EQ(models.repoDir, folder);
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(listingRequests(), 1U);
    // Each reference is fetched once, in speaker order, and the file saved matches the hub's JSON
    // exactly.
    EXPECT_EQ(referenceRequests(),
              (std::vector<std::string>{resolvePath("samples/emily.json"), resolvePath("samples/paul.json"),
                                        resolvePath("samples/sophie.json"), resolvePath("samples/steven.json")}));
    for (const auto& [file, json] : referenceFiles()) EXPECT_EQ(platform::foundation::FileSystem::readFile(folder / file), json);
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Fetching neutts samples/paul.json from " + hub.baseUrl() + resolvePath("samples/paul.json")),
              messages.end());
}

// A single missing reference still makes load list the repository once, but the only reference it
// fetches is Paul's.
TEST_F(NeuTtsModelsTest, WithOnlyPaulMissingDownloadsTheRepositoryThenOnlyThatReference) {
    hub.serve(repository(scriptedOptions()));
    const auto root = home / "F";
    cacheComplete(root, {"samples/paul.json"});
    NeuTtsModels::load(root, nullptr);

    EXPECT_EQ(listingRequests(), 1U);
    EXPECT_EQ(referenceRequests(), (std::vector<std::string>{resolvePath("samples/paul.json")}));
    EXPECT_TRUE(fs::exists(root / "neutts-2e/samples/paul.json"));
}

// Sophie is not in the listing and first answers 404. Emily and Paul are fetched before her and
// kept, Steven is never reached, and no model is loaded. The second load lists again and fetches
// only Sophie, who now answers 200, and Steven.
TEST_F(NeuTtsModelsTest, ARefusedReferenceFailsTheLoadAndTheNextLoadFetchesWhatIsMissing) {
    hub.serve(repository(scriptedOptions(), {"samples/sophie.json"}));
    hub.serve(resolvePath("samples/sophie.json"),
              std::vector<testsupport::HubAnswer>{answer(404, "Not found"), answer(200, referenceFiles().at("samples/sophie.json"))});
    const auto root = home / "F";
    try {
        NeuTtsModels::load(root, nullptr);
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "neutts samples/sophie.json");
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading neutts samples/sophie.json");
    }
    const auto samples = root / "neutts-2e/samples";
    EXPECT_TRUE(fs::exists(samples / "emily.json"));
    EXPECT_TRUE(fs::exists(samples / "paul.json"));
    EXPECT_FALSE(fs::exists(samples / "sophie.json"));
    EXPECT_FALSE(fs::exists(samples / "steven.json"));
    EXPECT_TRUE(scripted::record().loadOrder.empty());

    const auto before = referenceRequests().size();
    NeuTtsModels::load(root, nullptr);
    EXPECT_EQ(listingRequests(), 2U);
    const auto after = referenceRequests();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              (std::vector<std::string>{resolvePath("samples/sophie.json"), resolvePath("samples/steven.json")}));
}

// The callback turns offline mode on once every repository file is done. The reference step then
// fails with networkDisabled before it sends any reference request, while the tokenizer and the
// samples folder are already on disk.
TEST_F(NeuTtsModelsTest, OfflineModeRequestsNoReference) {
    hub.serve(repository(scriptedOptions()));
    // Offline from the moment the repository download has every file.
    const auto goOfflineWhenDone = [](const DownloadProgress& progress) {
        const auto& phase = progress.phase;
        if (phase.totalFiles > 0 && phase.completedFiles == phase.totalFiles) HFClient::setOfflineMode(true);
    };
    try {
        NeuTtsModels::load(home / "F", goOfflineWhenDone);
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
    EXPECT_EQ(listingRequests(), 1U);
    EXPECT_TRUE(fs::exists(home / "F/neutts-2e/tokenizer.json"));
    EXPECT_TRUE(fs::exists(home / "F/neutts-2e/samples"));
    EXPECT_TRUE(referenceRequests().empty());
}

// The cached tokenizer is replaced with one whose vocab is an array. All three models still load
// first, then the TokenizerError passes out of load, and nothing is fetched to replace the file.
TEST_F(NeuTtsModelsTest, LoadsTheTokenizerAfterTheModelsAndPassesItsFault) {
    const auto root = home / "F";
    cacheComplete(root);
    home.write(root / "neutts-2e/tokenizer.json", R"({"model": {"vocab": []}})");
    EXPECT_THROW(NeuTtsModels::load(root, nullptr), NeuTtsBpeTokenizer::TokenizerError);
    EXPECT_EQ(scripted::record().loadOrder, (std::vector<std::string>{"prefill", "decode", "codec"}));
    EXPECT_TRUE(hub.requests().empty());
}

// The decode bundle is swapped for a file holding "damaged". Load fails after only the prefill has
// loaded, and makes no hub request to download the bundle again.
TEST_F(NeuTtsModelsTest, ADamagedBundleFailsWithoutRepair) {
    const auto root = home / "F";
    cacheComplete(root);
    const auto bundle = root / "neutts-2e" / ModelNames::NeuTts::decodeFile;
    fs::remove_all(bundle);
    home.write(bundle / "coremldata.bin", "damaged");
    EXPECT_ANY_THROW(NeuTtsModels::load(root, nullptr));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(scripted::record().loadOrder, (std::vector<std::string>{"prefill"}));
}

}  // namespace
}  // namespace tessaro
