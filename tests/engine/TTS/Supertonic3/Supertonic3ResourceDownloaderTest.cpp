/*
 * Tests the downloader that makes sure a Supertonic-3 repository, or a single voice style file, is
 * present under a root folder and fetches only what is missing from a loopback hub. The fixture
 * points the model registry at the hub and clears offline mode before and after each test. Tests
 * read the hub's request log to see which files were fetched. Hub client failures are expected as
 * Supertonic3Error of case downloadFailed with the client's text appended, while cancellation and
 * file-system errors pass through as they are.
 */
#include "engine/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <system_error>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace fixtures = testsupport::supertonic3;
using Downloader = Supertonic3ResourceDownloader;

class Supertonic3ResourceDownloaderTest : public ::testing::Test {
protected:
    // Offline mode is global, so it is cleared on entry and on exit and a test that turns it on
    // does not leak it.
    Supertonic3ResourceDownloaderTest() {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
    }
    ~Supertonic3ResourceDownloaderTest() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
    }

    fs::path repositoryFolder() const { return root / "supertonic-3"; }

    // The files asked of the resolve endpoint, as repository paths, sorted.
    std::vector<std::string> fetchedFiles() const {
        // Only requests under the resolve prefix count as file downloads; all other requests are
        // left out.
        const std::string prefix = "/" + fixtures::repoName + "/resolve/main/";
        std::vector<std::string> paths;
        for (const auto& request : hub.requests()) {
            if (request.path.starts_with(prefix)) paths.push_back(request.path.substr(prefix.size()));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The repository-relative files of a download below the bundles: each bundle's folder.
    static std::vector<std::string> fetchedFolders(const std::vector<std::string>& files) {
        std::vector<std::string> folders;
        for (const auto& file : files) {
            // A file inside a bundle maps to its bundle folder, since the cut keeps the nine
            // characters of .mlmodelc; A.mlmodelc/x.bin gives A.mlmodelc, and files outside
            // bundles stay as they are.
            const auto bundle = file.find(".mlmodelc/");
            const std::string entry = bundle == std::string::npos ? file : file.substr(0, bundle + 9);
            // Duplicates are dropped only when adjacent, so this relies on sorted input that keeps
            // a bundle's files together.
            if (folders.empty() || folders.back() != entry) folders.push_back(entry);
        }
        return folders;
    }

    // Each required entry is created as a directory, which is enough for the cache check to count
    // it present.
    void cacheRequiredFiles(const std::optional<std::string>& variant) const {
        for (const auto& file : ModelNames::Supertonic3::requiredFiles(variant)) {
            fs::create_directories(repositoryFolder() / file);
        }
    }

    // Returns the error text after checking the case is downloadFailed; any other exception
    // propagates to the test.
    std::string downloadFailure(const std::function<void()>& action) const {
        try {
            action();
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.errorCase(), Supertonic3Error::Case::downloadFailed);
            return error.what();
        }
        ADD_FAILURE() << "no Supertonic3Error";
        return {};
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
};

TEST_F(Supertonic3ResourceDownloaderTest, CachedRepositoryIsUsedWithoutAnyRequest) {
    hub.serve(fixtures::repository());
    cacheRequiredFiles("ane-int4");
    testsupport::CapturedLog log("Supertonic3ResourceDownloader");
    // With every required entry present, the repository folder is returned, no request is made and
    // only the cache message is logged.
    EXPECT_EQ(Downloader::ensureModels(root.path(), "ane-int4"), repositoryFolder());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Supertonic-3 assets found in cache at " + repositoryFolder().string()});
}

TEST_F(Supertonic3ResourceDownloaderTest, MissingRequiredFileDownloadsTheVariantsFilesOnly) {
    hub.serve(fixtures::repository());
    cacheRequiredFiles("ane-int4");
    // Removing one plain file and one bundle is enough to force a download.
    fs::remove_all(repositoryFolder() / "unicode_indexer.json");
    fs::remove_all(repositoryFolder() / "TextEncoder_v2.mlmodelc");
    testsupport::CapturedLog log("Supertonic3ResourceDownloader");
    EXPECT_EQ(Downloader::ensureModels(root.path(), "ane-int4"), repositoryFolder());
    EXPECT_EQ(log.messages().front(), "Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    EXPECT_TRUE(fs::is_regular_file(repositoryFolder() / "unicode_indexer.json"));
    EXPECT_TRUE(fs::exists(repositoryFolder() / "TextEncoder_v2.mlmodelc/coremldata.bin"));
    // Every fetched file or bundle must belong to the variant's required set, so no other
    // variant's estimators are fetched.
    for (const auto& folder : fetchedFolders(fetchedFiles())) {
        EXPECT_TRUE(ModelNames::Supertonic3::requiredFiles("ane-int4").contains(folder)) << folder;
    }
}

TEST_F(Supertonic3ResourceDownloaderTest, EachVariantDownloadsItsOwnVectorEstimators) {
    hub.serve(fixtures::repository());
    const std::optional<std::string> variants[] = {std::nullopt, "dyn-int6", "ane-int8"};
    for (const auto& variant : variants) {
        // Each variant starts from an empty folder, and only requests made after before belong to
        // it.
        fs::remove_all(repositoryFolder());
        const auto before = hub.requests().size();
        Downloader::ensureModels(root.path(), variant);
        std::set<std::string> fetched;
        const std::string prefix = "/" + fixtures::repoName + "/resolve/main/";
        const auto requests = hub.requests();
        for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(before); request != requests.end(); ++request) {
            if (!request->path.starts_with(prefix)) continue;
            const auto folders = fetchedFolders({request->path.substr(prefix.size())});
            fetched.insert(folders.front());
        }
        // The fetched set must equal the required set exactly, and a model download never brings
        // voice styles.
        EXPECT_EQ(fetched, ModelNames::Supertonic3::requiredFiles(variant)) << variant.value_or("none");
        EXPECT_FALSE(fs::exists(repositoryFolder() / "voice_styles")) << variant.value_or("none");
    }
}

TEST_F(Supertonic3ResourceDownloaderTest, DefaultRootIsTheSynthesisCacheModelsFolder) {
    hub.serve(fixtures::repository());
    testsupport::TemporaryFolder cache;
    testsupport::ProcessEnvironment environment;
    // With no root given, the folder is derived from XDG_CACHE_HOME.
    environment.set("XDG_CACHE_HOME", cache.path().string());
    const auto folder = Downloader::ensureModels(std::nullopt, std::nullopt);
    EXPECT_EQ(folder, cache / "tessaro/Models/supertonic-3");
    EXPECT_TRUE(fs::exists(folder / "VectorEstimator_v2.mlmodelc/coremldata.bin"));
    // Voice styles default to the same repository folder.
    EXPECT_EQ(Downloader::downloadVoiceStyle(Supertonic3Voice::f1, std::nullopt), folder / "voice_styles/F1.json");
}

TEST_F(Supertonic3ResourceDownloaderTest, DefaultRootThatCannotBeMadeFailsWithTheFileSystemsError) {
    testsupport::TemporaryFolder cache;
    // A file where the cache folder should go makes creating the default root fail; the
    // system_error surfaces unwrapped and before any request.
    const auto blocker = cache.write("file", "not a folder");
    testsupport::ProcessEnvironment environment;
    environment.set("XDG_CACHE_HOME", blocker.string());
    EXPECT_THROW(Downloader::ensureModels(std::nullopt, std::nullopt), std::system_error);
    EXPECT_THROW(Downloader::downloadVoiceStyle(Supertonic3Voice::m1, std::nullopt), std::system_error);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3ResourceDownloaderTest, HubFailureBecomesDownloadFailedWithTheClientsText) {
    hub.serve(fixtures::repository());
    // Offline mode makes the hub client refuse; its message, built here the same way, must follow
    // the prefix unchanged.
    HFClient::setOfflineMode(true);
    const std::string expected = DownloadError::networkDisabled("download(supertonic-3)").what();
    EXPECT_EQ(downloadFailure([&] { Downloader::ensureModels(root.path(), "ane-int4"); }),
              "Supertonic3 download failed: " + expected);
}

TEST_F(Supertonic3ResourceDownloaderTest, CancellationPassesThroughUnchanged) {
    hub.serve(fixtures::repository());
    std::stop_source stop;
    stop.request_stop();
    // A Supertonic3Error counts as not cancelled, so wrapping the cancellation would fail this
    // check.
    const auto cancelled = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const Supertonic3Error&) {
            return false;
        } catch (...) {
            return RetryPolicy::isCancellation(std::current_exception());
        }
        return false;
    };
    EXPECT_TRUE(cancelled([&] { Downloader::ensureModels(root.path(), "ane-int4", {}, HubTask{stop.get_token()}); }));
    EXPECT_TRUE(cancelled(
        [&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m2, root.path(), {}, HubTask{stop.get_token()}); }));
}

TEST_F(Supertonic3ResourceDownloaderTest, VoiceStyleFetchesOnlyItsOwnFileIntoTheRepositoryFolder) {
    hub.serve(fixtures::repository());
    testsupport::CapturedLog log("Supertonic3ResourceDownloader");
    EXPECT_EQ(Downloader::downloadVoiceStyle(Supertonic3Voice::m2, root.path()), repositoryFolder() / "voice_styles/M2.json");
    // Only the requested voice's file is fetched, and no other voice file is written.
    EXPECT_EQ(fetchedFiles(), std::vector<std::string>{"voice_styles/M2.json"});
    for (const std::string voice : fixtures::voiceNames) {
        EXPECT_EQ(fs::exists(repositoryFolder() / "voice_styles" / (voice + ".json")), voice == "M2") << voice;
    }
    EXPECT_EQ(log.messages().front(), "Downloading Supertonic-3 voice M2 from HuggingFace\u2026");

    // A second call finds the file and sends no request.
    const auto before = hub.requests().size();
    Downloader::downloadVoiceStyle(Supertonic3Voice::m2, root.path());
    EXPECT_EQ(hub.requests().size(), before);
    EXPECT_EQ(log.messages().back(), "Supertonic-3 voice M2 found in cache");
}

TEST_F(Supertonic3ResourceDownloaderTest, VoiceAbsentFromTheListingIsMissingAfterDownload) {
    // The served repository holds only M1, so a download for M2 finds nothing to fetch.
    testsupport::HubRepository withoutM2(fixtures::repoName);
    withoutM2.file("voice_styles/M1.json", fixtures::styleJson());
    hub.serve(withoutM2);
    EXPECT_EQ(downloadFailure([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m2, root.path()); }),
              "Supertonic3 download failed: voice M2 missing after download");
    // M1 is not written either, because the download is limited to the requested voice.
    EXPECT_FALSE(fs::exists(repositoryFolder() / "voice_styles/M1.json"));
}

TEST_F(Supertonic3ResourceDownloaderTest, FailingVoiceDownloadIsPrefixedWithTheVoice) {
    hub.serve(fixtures::repository());
    HFClient::setOfflineMode(true);
    const std::string expected = DownloadError::networkDisabled("download(supertonic-3/voice_styles)").what();
    EXPECT_EQ(downloadFailure([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m2, root.path()); }),
              "Supertonic3 download failed: voice M2: " + expected);

    HFClient::setOfflineMode(false);
    auto faulty = fixtures::repository();
    // The voice_styles fault serves an HTML page; the text after the voice prefix must be
    // non-empty.
    faulty.fault("voice_styles", {testsupport::RepositoryFault::Kind::htmlPage});
    hub.serve(faulty);
    const auto text = downloadFailure([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m2, root.path()); });
    EXPECT_TRUE(text.starts_with("Supertonic3 download failed: voice M2: ")) << text;
    EXPECT_GT(text.size(), std::string("Supertonic3 download failed: voice M2: ").size());
}

TEST_F(Supertonic3ResourceDownloaderTest, LoadVoiceStyleReadsTheFetchedFile) {
    hub.serve(fixtures::repository());
    // Fetches the M1 style if needed, then parses it.
    const auto style = Downloader::loadVoiceStyle(Supertonic3Voice::m1, root.path());
    EXPECT_EQ(style.name, "M1");
    EXPECT_EQ(style.ttlValues.front(), 5.0f);  // the sixth voice's offset
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
}

}  // namespace
}  // namespace tessaro
