/*
 * Tests the ModelHub::download overload that copies one subdirectory of Repo::kokoro into an
 * explicit target, along with fetchFile, fetchWithAuth, clearCache and clearAllCaches. A folder
 * download keeps repository-relative paths under the target and never lists a path the ShouldSkip
 * predicate accepts. It keeps no more transfers in flight than maxConcurrentFiles allows and logs
 * every fifth completion plus the last. The fixture varies only the concurrency width and gathers
 * the completion lines that these checks compare.
 */
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/support/LoopbackProxy.hpp"

#include <gtest/gtest.h>

using hubtest::HubFixture;
using hubtest::ProgressLog;
using tessaro::DownloadConfig;
using tessaro::DownloadError;
using tessaro::DownloadPhase;
using tessaro::DownloadProgress;
using tessaro::ModelHub;
using tessaro::Repo;
using testsupport::HubAnswer;
using testsupport::HubRepository;
using testsupport::RepositoryFault;

namespace {

namespace fs = std::filesystem;

// Repo::kokoro: "Norvale/kokoro-82m-coreml", folder "kokoro".
const std::string remote = "Norvale/kokoro-82m-coreml";

// Only the concurrency width varies; the other fields match the whole-repo test's config.
DownloadConfig withWidth(int maxConcurrentFiles) { return {30, 0, 0, maxConcurrentFiles}; }

class ModelHubFolderTest : public HubFixture {
protected:
    // Folder downloads take their destination directly, so this lies outside models().
    fs::path target() const { return temporary / "voices-root"; }

    // Unlike the repo overload, this passes a subdirectory and a target, with the skip predicate
    // before the session configuration.
    void download(const std::string& subdirectory, const DownloadConfig& config = withWidth(4),
                  const tessaro::ProgressHandler& handler = nullptr, const ModelHub::ShouldSkip& skip = nullptr,
                  const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt) {
        ModelHub::download(Repo::kokoro, subdirectory, target(), config, handler, skip, configuration, noWait());
    }
    // The final "Downloaded voices from kokoro" line lacks " voices files", so only the N/M lines
    // are kept.
    std::vector<std::string> completionLines() const {
        std::vector<std::string> lines;
        for (const auto& line : linesWith(" voices files")) lines.push_back(line);
        return lines;
    }
    // Files voices/v10.bin, v11.bin, ..., each with the body "voice".
    static HubRepository voices(int count) {
        HubRepository repository(remote);
        for (int i = 0; i < count; ++i) repository.file("voices/v" + std::to_string(10 + i) + ".bin", "voice");
        return repository;
    }
};

}  // namespace

// Progress here spans the whole range: listing, then 0 of 3 files at 0 before any transfer, then
// non-decreasing fractions up to 1.0 at 3 of 3. The whole-repo download stops at 0.5.
TEST_F(ModelHubFolderTest, CopiesTheFolderKeepingRepositoryPaths) {
    hub.serve(voices(2).file("voices/en/extra.json", "{}").file("other/x.bin", "x"));
    ProgressLog progress;
    download("voices", withWidth(4), progress.handler());
    EXPECT_EQ(read(target() / "voices" / "v10.bin"), "voice");
    EXPECT_EQ(read(target() / "voices" / "en" / "extra.json"), "{}");
    EXPECT_FALSE(fs::exists(target() / "other"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Found 3 files in voices", "Downloaded 3/3 voices files",
                                                     "Downloaded voices from kokoro"}));
    const auto reports = progress.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0], (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(reports[1], (DownloadProgress{0, DownloadPhase::downloading(0, 3)}));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(3, 3)}));
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].fractionCompleted, reports[i].fractionCompleted);
    }
}

// An empty listing still succeeds, with a single final report of 1.0 at 0 of 0.
TEST_F(ModelHubFolderTest, AnEmptyFolderSucceedsAtOnce) {
    hub.serve("/api/models/" + remote + "/tree/main/voices", hubtest::answer("[]"));
    ProgressLog progress;
    download("voices", withWidth(4), progress.handler());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Found 0 files in voices", "Downloaded voices from kokoro"}));
    EXPECT_EQ(progress.reports(), (std::vector<DownloadProgress>{{0, DownloadPhase::listing()},
                                                                 {1.0, DownloadPhase::downloading(0, 0)}}));
}

// The predicate receives "voices/ja", so that subfolder is never listed. v10.bin on disk is kept
// and empty.bin is created without a request, leaving a single transfer.
TEST_F(ModelHubFolderTest, SkippedPathsAndFilesOnDisk) {
    hub.serve(voices(2).file("voices/ja/v.bin", "ja").file("voices/empty.bin", ""));
    temporary.write(target() / "voices" / "v10.bin", "local, any size");
    download("voices", withWidth(4), nullptr, [](const std::string& path) { return path == "voices/ja"; });
    EXPECT_EQ(read(target() / "voices" / "v10.bin"), "local, any size");
    EXPECT_EQ(read(target() / "voices" / "empty.bin"), "");
    EXPECT_FALSE(fs::exists(target() / "voices" / "ja"));
    EXPECT_EQ(hub.requestsFor("/api/models/" + remote + "/tree/main/voices/ja").size(), 0u);
    EXPECT_EQ(requestCount("/" + remote + "/resolve/"), 1u);  // v11.bin only
}

// 12 files log lines at 5, 10 and 12; a second run with every file present logs none.
TEST_F(ModelHubFolderTest, CompletionLinesEveryFifthAndTheLast) {
    hub.serve(voices(12));
    download("voices");
    EXPECT_EQ(completionLines(), (std::vector<std::string>{"Downloaded 5/12 voices files",
                                                           "Downloaded 10/12 voices files",
                                                           "Downloaded 12/12 voices files"}));
    const auto before = completionLines().size();
    download("voices");  // every file is on disk now
    EXPECT_EQ(completionLines().size(), before);
}

// Widths 0 and -3 act as 1, and width 8 is capped by the 6 files. Throttling keeps transfers
// overlapping long enough to measure the peak.
TEST_F(ModelHubFolderTest, NeverMoreFilesInFlightThanAllowed) {
    struct Case {
        int maxConcurrentFiles;
        std::size_t expectedPeak;
    };
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{3, 3}, Case{8, 6}}) {
        SCOPED_TRACE(c.maxConcurrentFiles);
        fs::remove_all(target());
        HubRepository repository(remote);
        for (int i = 0; i < 6; ++i) repository.generatedFile("voices/v" + std::to_string(i) + ".bin", 192 * 1024);
        hub.serve(repository.throttle(20'000));
        hub.resetPeakConcurrentRequests();
        download("voices", withWidth(c.maxConcurrentFiles));
        // A loaded machine may start a worker late, so only the bound is exact.
        EXPECT_LE(hub.peakConcurrentRequests(), c.expectedPeak);
        // Above one, at least two transfers must overlap, so the width is not ignored.
        if (c.expectedPeak > 1) {
            EXPECT_GE(hub.peakConcurrentRequests(), 2u);
        }
    }
}

// broken.bin is cut at 100 KiB on every request and fails after 4 attempts. That failure stops the
// 4 MiB files before any completes and suppresses the final line, but it keeps broken.bin's
// partial data.
TEST_F(ModelHubFolderTest, AFileThatKeepsFailingStopsTheOthersAndResumesLater) {
    HubRepository repository(remote);
    repository.generatedFile("voices/broken.bin", 256 * 1024);
    for (int i = 0; i < 3; ++i) repository.generatedFile("voices/slow" + std::to_string(i) + ".bin", 4 << 20);
    hub.serve(repository.throttle(20'000));
    // Drops every body at the same byte, whatever range was asked for.
    HubAnswer dropping = hubtest::answer("", 200, "application/octet-stream");
    dropping.generatedSize = 256 * 1024;
    dropping.etag = "\"broken\"";
    dropping.dropAfter = 100 * 1024;
    dropping.ignoreRange = true;
    hub.serve(repository.resolvePath("voices/broken.bin"), dropping);
    EXPECT_THROW(download("voices", withWidth(4)), std::exception);
    EXPECT_EQ(hub.requestsFor("/" + remote + "/resolve/main/voices/broken.bin").size(), 4u);
    EXPECT_EQ(linesWith("Downloaded voices from kokoro").size(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(target() / "voices" / ("slow" + std::to_string(i) + ".bin")));
    const fs::path partial = target() / "voices" / "broken.bin.partial";
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);

    // A normal answer that honours Range lets the second run resume from the kept size; a width of
    // 1 runs the files one at a time.
    dropping.dropAfter = HubAnswer::never;
    dropping.ignoreRange = false;
    hub.serve(repository.throttle(0));
    hub.serve(repository.resolvePath("voices/broken.bin"), dropping);
    download("voices", withWidth(1));
    EXPECT_EQ(fs::file_size(target() / "voices" / "broken.bin"), 256u * 1024);
    const auto requests = hub.requestsFor("/" + remote + "/resolve/main/voices/broken.bin");
    EXPECT_EQ(requests.back().header("range"), "bytes=" + std::to_string(kept) + "-");
}

// One listing and two files make 3 requests through the proxy.
TEST_F(ModelHubFolderTest, ASessionConfigurationCarriesTheFolderDownload) {
    hub.serve(voices(2));
    testsupport::LoopbackProxy proxy;
    download("voices", withWidth(2), nullptr, nullptr,
             platform::net::SessionConfiguration{std::nullopt, platform::net::ProxyEndpoint{"127.0.0.1", proxy.port()}});
    EXPECT_EQ(proxy.forwardedTargets().size(), 3u);
}

// Each network entry point fails with networkDisabled, naming what it blocked, before any request
// is sent or the target is created.
TEST_F(ModelHubFolderTest, OfflineOperationsNameWhatTheyBlocked) {
    tessaro::HFClient::setOfflineMode(true);
    const auto url = *platform::net::Url::parse(hub.baseUrl() + "/x/vocab.json");
    struct Case {
        std::string name;
        std::function<void()> run;
        std::string description;
    };
    const std::vector<Case> cases{
        {"folder", [&] { download("voices"); }, "Tessaro offline mode: download(kokoro/voices) blocked"},
        {"fetchFile", [&] { ModelHub::fetchFile(url, "vocab.json", 4, 1.0, noWait()); },
         "Tessaro offline mode: fetchFile(vocab.json) blocked"},
        {"fetchWithAuth", [&] { ModelHub::fetchWithAuth(url); },
         "Tessaro offline mode: fetchWithAuth(" + url.string() + ") blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(target()));
}

// fetchFile retries past a 429 and returns the second body after 2 requests. fetchWithAuth returns
// a 404 answer with its body instead of throwing.
TEST_F(ModelHubFolderTest, FetchFileRetriesAndFetchWithAuthReturnsAnyAnswer) {
    HubAnswer limited;
    limited.status = 429;
    HubAnswer vocabulary;
    vocabulary.body = "[\"a\"]";
    hub.serve("/x/vocab.json", std::vector<HubAnswer>{limited, vocabulary});
    EXPECT_EQ(ModelHub::fetchFile(*platform::net::Url::parse(hub.baseUrl() + "/x/vocab.json"), "vocab.json", 4, 1.0,
                                  noWait()),
              "[\"a\"]");
    EXPECT_EQ(hub.requestsFor("/x/vocab.json").size(), 2u);

    const auto answer = ModelHub::fetchWithAuth(*platform::net::Url::parse(hub.baseUrl() + "/missing"));
    ASSERT_TRUE(answer.response);
    EXPECT_EQ(answer.response->status, 404);
    EXPECT_NE(answer.body.find("Not found"), std::string::npos);
}

// clearCache removes only the repo's own folder and is silent when it is absent. clearAllCaches
// removes the Models tree and the tessaro cache written under temporary, keeps their siblings, and
// logs once per call even when nothing remains.
TEST_F(ModelHubFolderTest, ClearingCaches) {
    temporary.write(models() / "kokoro" / "x.bin", "x");
    temporary.write(models() / "other" / "y.bin", "y");
    ModelHub::clearCache(Repo::kokoro, models());
    EXPECT_FALSE(fs::exists(models() / "kokoro"));
    EXPECT_TRUE(fs::exists(models() / "other" / "y.bin"));
    ModelHub::clearCache(Repo::kokoro, models());  // absent: nothing happens
    EXPECT_TRUE(log.lines().empty());

    temporary.write("data/Tessaro/Models/a/b.bin", "b");
    temporary.write("data/Tessaro/keep.json", "{}");
    temporary.write("cache/tessaro/kokoro/c.bin", "c");
    temporary.write("cache/other/d.bin", "d");
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(temporary / "data/Tessaro/Models"));
    EXPECT_FALSE(fs::exists(temporary / "cache/tessaro"));
    EXPECT_TRUE(fs::exists(temporary / "data/Tessaro/keep.json"));
    EXPECT_TRUE(fs::exists(temporary / "cache/other/d.bin"));
    ModelHub::clearAllCaches();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"All model caches cleared", "All model caches cleared"}));
}
