/*
 * Tests ModelHub::download for whole repositories, using hub repositories that the fixture's `hub`
 * serves. After each run they check the files under models(), the requests the hub recorded, the
 * log lines and the progress reports. The fixture helpers pass one fixed DownloadConfig and
 * noWait() on every call, turn a thrown DownloadError into a value, and count file transfers by
 * their "/resolve/" path. Some tests run a second download after changing the disk, so what the
 * first run left behind is part of what they check.
 */
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/foundation/FileError.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/support/LoopbackProxy.hpp"

#include <gtest/gtest.h>

#include <thread>

using hubtest::HubFixture;
using hubtest::ProgressLog;
using tessaro::DownloadConfig;
using tessaro::DownloadError;
using tessaro::DownloadPhase;
using tessaro::DownloadProgress;
using tessaro::ModelHub;
using tessaro::Repo;
using testsupport::ContentIdentity;
using testsupport::HubAnswer;
using testsupport::HubRepository;
using testsupport::RepositoryFault;

namespace {

namespace fs = std::filesystem;

// Repo::vad: one required bundle, at the hub repository's root.
const std::string vadRemote = "Norvale/silero-vad-coreml";
// Serves as both the directory path in the hub listing and the folder name under vadFolder(), so
// file paths inside the bundle are built from it on both sides.
const std::string vadBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
// The last field is the file concurrency width, as withWidth in the folder test shows; 4 lets up
// to four files transfer at once.
const DownloadConfig config{30, 0, 0, 4};

// Wraps the Repo download entry point with the fixed config and adds helpers that read back
// requests and log lines recorded by HubFixture.
class ModelHubDownloadTest : public HubFixture {
protected:
    // The local folder is named "silero-vad", not after the hub repository; bundles and loose
    // files land directly inside it.
    fs::path vadFolder() const { return models() / "silero-vad"; }

    // additional names files beyond the repo's required set; the parakeet test shows such a name
    // is looked up at the hub repository's root.
    void download(Repo repo, const std::set<std::string>& additional = {},
                  const tessaro::ProgressHandler& handler = nullptr,
                  const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt) {
        ModelHub::download(repo, models(), std::nullopt, additional, config, handler, configuration, noWait());
    }
    // Any exception other than DownloadError propagates. When nothing is thrown, the test is
    // marked failed and a placeholder error is returned so callers can still read kind().
    DownloadError downloadError(Repo repo, const std::set<std::string>& additional = {}) {
        try {
            download(repo, additional);
        } catch (const DownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "the download did not fail with a DownloadError";
        return DownloadError::invalidResponse();
    }
    // Listings go to "/api/models/..." and file bodies to "/<repo>/resolve/...", so this counts
    // only transfer attempts, retries included.
    std::size_t fileRequests() const { return requestCount("/" + vadRemote + "/resolve/"); }
    // Keeps "Downloaded N/M files" lines and drops "Downloaded all required models ...", which has
    // no " files" in it.
    std::vector<std::string> downloadedLines() const {
        std::vector<std::string> lines;
        for (const auto& line : linesWith("Downloaded ")) {
            if (line.find(" files") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

}  // namespace

TEST_F(ModelHubDownloadTest, FetchesTheRequiredFilesAndLogsTheRun) {
    hub.serve(HubRepository(vadRemote)
                  .bundle(vadBundle, hubtest::plainModel())
                  .file("config.json", "{}")
                  .file("notes.txt", "n")
                  .file("README.md", "readme")
                  .file("Other.mlmodelc/coremldata.bin", "x"));
    download(Repo::vad);
    EXPECT_TRUE(fs::exists(vadFolder() / vadBundle / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(vadFolder() / "config.json"));
    EXPECT_TRUE(fs::exists(vadFolder() / "notes.txt"));
    EXPECT_FALSE(fs::exists(vadFolder() / "README.md"));
    EXPECT_FALSE(fs::exists(vadFolder() / "Other.mlmodelc"));
    EXPECT_EQ(hub.requestsFor("/api/models/" + vadRemote + "/tree/main/Other.mlmodelc").size(), 0u);
    EXPECT_FALSE(fs::exists(vadFolder() / ".tessaro-revision"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Downloading silero-vad from HuggingFace...",
                               "Found 4 files to download",
                               "Downloaded 4/4 files",
                               "Downloaded all required models for silero-vad",
                           }));
}

// Offline mode must fail before any log line, progress report or request, and before models() is
// created.
TEST_F(ModelHubDownloadTest, OfflineModeTouchesNothing) {
    ProgressLog progress;
    tessaro::HFClient::setOfflineMode(true);
    try {
        download(Repo::vad, {}, progress.handler());
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
        EXPECT_EQ(std::string(error.what()), "Tessaro offline mode: download(silero-vad) blocked");
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(progress.reports().empty());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(models()));
}

// A file's presence alone decides whether it is skipped: config.json is longer than its listing,
// yet it is kept. All three files are found, none is requested, and only the listing report is
// sent because nothing was transferred.
TEST_F(ModelHubDownloadTest, FilesOnDiskAreKeptWhateverTheirSize) {
    hub.serve(HubRepository(vadRemote).bundle(vadBundle, hubtest::plainModel()).file("config.json", "{\"a\": 1}"));
    temporary.write(vadFolder() / vadBundle / "coremldata.bin", "local");
    temporary.write(vadFolder() / vadBundle / "scripted-model.json", "local");
    temporary.write(vadFolder() / "config.json", "much longer than listed");
    ProgressLog progress;
    download(Repo::vad, {}, progress.handler());
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_EQ(read(vadFolder() / "config.json"), "much longer than listed");
    EXPECT_EQ(progress.reports(), (std::vector<DownloadProgress>{{0, DownloadPhase::listing()}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Downloading silero-vad from HuggingFace...",
                                                     "Found 3 files to download",
                                                     "Downloaded all required models for silero-vad"}));
}

// The additional names sit in a std::set, so "a.json" sorts first and is the one named. "Found 0"
// is still logged before the failure.
TEST_F(ModelHubDownloadTest, AnEmptyListingFailsWithTheFirstMissingName) {
    hub.serve("/api/models/" + vadRemote + "/tree/main", hubtest::answer("[]"));
    const auto error = downloadError(Repo::vad, {"b.json", "a.json"});
    EXPECT_EQ(error.kind(), DownloadError::Kind::modelNotFound);
    EXPECT_EQ(std::string(error.what()), "Model file not found: a.json");
    EXPECT_EQ(linesWith("Found ").front(), "Found 0 files to download");
}

// With 25 files, a line is logged at 10, at 20 and for the final 25.
TEST_F(ModelHubDownloadTest, ProgressLinesEveryTenthFileAndTheLast) {
    HubRepository repository(vadRemote);
    for (int i = 0; i < 25; ++i) repository.file(vadBundle + "/f" + std::to_string(100 + i), "x");
    hub.serve(repository);
    download(Repo::vad);
    EXPECT_EQ(downloadedLines(), (std::vector<std::string>{"Downloaded 10/25 files", "Downloaded 20/25 files",
                                                           "Downloaded 25/25 files"}));

    // Leaving only f124 on disk makes the second run fetch 24 of 25 files. The expected new lines
    // stop at 20/25, with no line for 24 or 25.
    fs::remove_all(vadFolder());
    temporary.write(vadFolder() / vadBundle / "f124", "x");
    // The log accumulates across both runs, so only lines added after this point are compared.
    const auto before = downloadedLines().size();
    download(Repo::vad);
    const auto lines = downloadedLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              (std::vector<std::string>{"Downloaded 10/25 files", "Downloaded 20/25 files"}));
}

// The sizes total 1000 bytes and a.bin is already on disk. Downloading reports only span 0 to 0.5:
// once b.bin finishes, (100 + 300) / 1000 × 0.5 = 0.2 with 2 of 3 files, so the file on disk
// counts toward both bytes and files.
TEST_F(ModelHubDownloadTest, ProgressCoversTheFirstHalfByBytes) {
    hub.serve(HubRepository(vadRemote)
                  .generatedFile(vadBundle + "/a.bin", 100)
                  .generatedFile(vadBundle + "/b.bin", 300)
                  .generatedFile(vadBundle + "/c.bin", 600));
    temporary.write(vadFolder() / vadBundle / "a.bin", "present");
    ProgressLog progress;
    download(Repo::vad, {}, progress.handler());
    const auto reports = progress.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(3, 3)}));
    EXPECT_NE(std::find(reports.begin(), reports.end(), DownloadProgress{0.2, DownloadPhase::downloading(2, 3)}),
              reports.end());
    for (const auto& report : reports) {
        if (report.phase.kind != DownloadPhase::Kind::downloading) continue;
        EXPECT_GE(report.phase.completedFiles, 1);  // nothing is reported for the file on disk
        EXPECT_LE(report.fractionCompleted, 0.5);
    }
}

// Sizes of zero and missing sizes, with repeated paths, in a bundle listing reached through a root
// listing that holds only the directory.
TEST_F(ModelHubDownloadTest, ZeroAndUnknownSizes) {
    hub.serve("/api/models/" + vadRemote + "/tree/main", hubtest::answer(R"([{"type":"directory","path":")" + vadBundle + R"("}])"));
    hub.serve("/api/models/" + vadRemote + "/tree/main/" + vadBundle,
              hubtest::answer(R"([{"type":"file","path":")" + vadBundle + R"(/empty.bin","size":0},
                        {"type":"file","path":")" + vadBundle + R"(/unsized.bin"},
                        {"type":"file","path":")" + vadBundle + R"(/twice.bin","size":0},
                        {"type":"file","path":")" + vadBundle + R"(/unsized.bin"}])"));
    HubAnswer body;
    body.body = "unsized bytes";
    hub.serve("/" + vadRemote + "/resolve/main/" + vadBundle + "/unsized.bin", body);
    ProgressLog progress;
    download(Repo::vad, {}, progress.handler());
    EXPECT_EQ(read(vadFolder() / vadBundle / "empty.bin"), "");
    EXPECT_EQ(read(vadFolder() / vadBundle / "unsized.bin"), "unsized bytes");
    // The only report between the listing and the end is 2 of 4 files at 0.25.
    EXPECT_EQ(fileRequests(), 1u);  // the size-0 file needs none; the repeated path is on disk by then
    EXPECT_EQ(progress.reports(), (std::vector<DownloadProgress>{{0, DownloadPhase::listing()},
                                                                 {0.25, DownloadPhase::downloading(2, 4)}}));
}

// 300 characters exceeds the file-name limit of common filesystems. A size-0 entry needs no
// request, so the failure comes from creating the local file and surfaces as FileError, not
// DownloadError.
TEST_F(ModelHubDownloadTest, AnEmptyFileThatCannotBeCreatedFailsTheDownload) {
    const std::string longName(300, 'n');
    hub.serve("/api/models/" + vadRemote + "/tree/main",
              hubtest::answer(R"([{"type":"file","path":")" + longName + R"(.json","size":0}])"));
    EXPECT_THROW(download(Repo::vad), platform::foundation::FileError);
}

// The parakeet variant downloads only its "160ms" folder into a local "160ms" folder. It skips the
// other variant and the unused bundle, and it takes additional names from the repository root.
TEST_F(ModelHubDownloadTest, AddressesKeepTheSubPathAndEncodeSpaces) {
    // Repo::parakeetEou160 lives in the folder "160ms" of its hub repository.
    const std::string remote = "Norvale/parakeet-realtime-eou-120m-coreml";
    hub.serve(HubRepository(remote)
                  .bundle("160ms/streaming_encoder.mlmodelc", hubtest::plainModel())
                  .bundle("160ms/decoder.mlmodelc", hubtest::plainModel())
                  .bundle("160ms/joint_decision.mlmodelc", hubtest::plainModel())
                  .file("160ms/vocab.json", "[]")
                  .file("160ms/tokens.txt", "wrong place")
                  .file("160ms/my weights.bin", "spaced")
                  .file("160ms/Unused.mlmodelc/coremldata.bin", "x")
                  .file("160ms/extra/config.json", "{}")
                  .file("tokens.txt", "root tokens")
                  .file("320ms/vocab.json", "other variant"));
    download(Repo::parakeetEou160, {"tokens.txt"});
    const fs::path folder = models() / "parakeet-eou-streaming" / "160ms";
    EXPECT_EQ(read(folder / "vocab.json"), "[]");
    // The root's tokens.txt wins over 160ms/tokens.txt because additional names resolve at the
    // root.
    EXPECT_EQ(read(folder / "tokens.txt"), "root tokens");
    EXPECT_EQ(read(folder / "my weights.bin"), "spaced");
    EXPECT_EQ(read(folder / "extra" / "config.json"), "{}");
    EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(folder / "Unused.mlmodelc"));
    const auto tree = "/api/models/" + remote + "/tree/main";
    EXPECT_EQ(hub.requestsFor(tree + "/160ms/Unused.mlmodelc").size(), 0u);
    EXPECT_EQ(hub.requestsFor(tree).size(), 1u);  // the root, for tokens.txt alone
    EXPECT_EQ(hub.requestsFor("/" + remote + "/resolve/main/160ms/decoder.mlmodelc/coremldata.bin").size(), 1u);
    // The hub records decoded paths, so a match on the name with a space shows the transfer was
    // requested under that name.
    bool spaceEncoded = false;
    for (const auto& request : hub.requests()) {
        if (request.path == "/" + remote + "/resolve/main/160ms/my weights.bin") spaceEncoded = true;
    }
    EXPECT_TRUE(spaceEncoded);
}

// Calls the rule directly with (path, isFolder). Each column is checked for every row, and an
// empty required list must admit every path.
TEST_F(ModelHubDownloadTest, IncludeRuleOfTheMainListing) {
    struct Case {
        std::string path;
        bool isFolder;
        bool withoutSubPath;  // required Encoder.mlmodelc and vocab.json at the root; any .json or .txt
        bool withSubPath;     // required Encoder.mlmodelc, vocab.json and tokens.txt under 160ms
    };
    // Required entries are given with a trailing "/"; the first argument is the repo's sub-path or
    // nullopt.
    const auto root = ModelHub::repoIncludeRule(std::nullopt, {"Encoder.mlmodelc/", "vocab.json/"});
    const auto variant =
        ModelHub::repoIncludeRule("160ms", {"160ms/Encoder.mlmodelc/", "160ms/vocab.json/", "160ms/tokens.txt/"});
    const auto everything = ModelHub::repoIncludeRule(std::nullopt, {});
    const std::vector<Case> cases{
        {"Encoder.mlmodelc", true, true, false},
        {"Encoder.mlmodelc/weights", true, true, false},
        {"Encoder.mlmodelc/weights/weight.bin", false, true, false},
        {"Decoder.mlmodelc", true, false, false},
        {"vocab.json", false, true, false},
        {"config.json", false, true, false},
        {"notes.txt", false, true, false},
        {"README.md", false, false, false},
        {"160ms", true, false, true},
        {"160ms/anything", true, false, true},
        {"160ms/Encoder.mlmodelc", true, false, true},
        {"160ms/Encoder.mlmodelc/weights", true, false, true},
        {"160ms/Encoder.mlmodelc/weights/weight.bin", false, false, true},
        {"160ms/Decoder.mlmodelc", true, false, false},
        {"160ms/Decoder.mlmodelc/coremldata.bin", false, false, false},
        {"160ms/vocab.json", false, true, true},
        {"160ms/tokens.txt", false, true, false},
        {"160ms/anything/model.model", false, false, true},
        {"160ms/anything/weights.bin", false, false, true},
        {"tokens.txt", false, true, false},
        {"320ms", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(root(c.path, c.isFolder), c.withoutSubPath);
        EXPECT_EQ(variant(c.path, c.isFolder), c.withSubPath);
        EXPECT_TRUE(everything(c.path, c.isFolder));
    }
}

// Every hub request must pass through the proxy: two listings (root and bundle) and the bundle's
// two files make 4.
TEST_F(ModelHubDownloadTest, ASessionConfigurationCarriesListingsAndTransfers) {
    hub.serve(HubRepository(vadRemote).bundle(vadBundle, hubtest::plainModel()));
    testsupport::LoopbackProxy proxy;
    download(Repo::vad, {}, nullptr,
             platform::net::SessionConfiguration{std::nullopt, platform::net::ProxyEndpoint{"127.0.0.1", proxy.port()}});
    const auto forwarded = proxy.forwardedTargets();
    EXPECT_EQ(forwarded.size(), hub.requests().size());
    EXPECT_EQ(forwarded.size(), 4u);  // two listings, two files
}

// A file is written at the destination on the first downloading report. The transfer still ends
// with the full 1 MiB file in place and leaves no ".partial" behind.
TEST_F(ModelHubDownloadTest, ADestinationThatAppearsDuringTheTransferIsReplaced) {
    hub.serve(HubRepository(vadRemote).generatedFile(vadBundle + "/big.bin", 1 << 20));
    const fs::path destination = vadFolder() / vadBundle / "big.bin";
    std::once_flag once;
    download(Repo::vad, {}, [&](const DownloadProgress& progress) {
        if (progress.phase.kind == DownloadPhase::Kind::downloading) {
            std::call_once(once, [&] { temporary.write(destination, "squatter"); });
        }
    });
    EXPECT_EQ(fs::file_size(destination), 1u << 20);
    EXPECT_FALSE(fs::exists(destination.string() + ".partial"));
}

// The dotDotEntry fault adds "../escape.bin" to the bundle listing. The whole listing is validated
// before any preparation or transfer, so the marker survives, no file is requested and the path is
// logged once.
TEST_F(ModelHubDownloadTest, AnUnsafeListedPathFailsBeforeTheDiskChanges) {
    hub.serve(HubRepository(vadRemote).bundle(vadBundle, hubtest::plainModel()).fault(vadBundle, {RepositoryFault::Kind::dotDotEntry}));
    temporary.write(vadFolder() / ".tessaro-revision", "another\n");  // would be wiped by the preparation
    EXPECT_EQ(downloadError(Repo::vad).kind(), DownloadError::Kind::invalidResponse);
    EXPECT_TRUE(fs::exists(vadFolder() / ".tessaro-revision"));
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_EQ(linesWith("names an unsafe path: " + vadBundle + "/../escape.bin").size(), 1u);
}

// Served with a weak ETag and an 8-byte body; the listing's lfs oid supplies the expected SHA-256.
TEST_F(ModelHubDownloadTest, LargeFilesAreCheckedAgainstTheirListedDigest) {
    const std::string path = vadBundle + "/weights.bin";
    hub.serve("/api/models/" + vadRemote + "/tree/main", hubtest::answer(R"([{"type":"directory","path":")" + vadBundle + R"("}])"));
    const auto listing = [&](const std::string& sha256) {
        return hubtest::answer(R"([{"type":"file","path":")" + path + R"(","size":8,"lfs":{"oid":")" + sha256 + R"("}}])");
    };
    HubAnswer body;
    body.body = "12345678";
    body.etag = "\"w\"";
    hub.serve("/" + vadRemote + "/resolve/main/" + path, body);

    // A digest of all 'a' never matches. That makes four failed attempts (4 requests), then an
    // invalidArtifact error, and the partial file is removed.
    hub.serve("/api/models/" + vadRemote + "/tree/main/" + vadBundle, listing(std::string(64, 'a')));
    const auto error = downloadError(Repo::vad);
    EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_EQ(error.reason(), "SHA-256 mismatch (expected " + std::string(64, 'a') +
                                  ", got ef797c8118f02dfb649607dd5d3f8c7623048c9c063d532cc95c5ed7a898a64f)");
    EXPECT_EQ(fileRequests(), 4u);  // each mismatch is a failed attempt
    EXPECT_FALSE(fs::exists(vadFolder() / (path + ".partial")));

    // A resumed file is hashed from its first byte: a wrong prefix on disk fails the first attempt.
    temporary.write(vadFolder() / (path + ".partial"), "XXXX");
    // The saved ETag equals the served one, so the leftover "XXXX" is resumed with bytes=4-
    // (request 4). Hashing from the first byte fails; the retry (request 5) fetches the whole body
    // without a Range header and passes against the upper-case digest.
    temporary.write(vadFolder() / (path + ".partial.etag"), "\"w\"");
    hub.serve("/api/models/" + vadRemote + "/tree/main/" + vadBundle,
              listing("EF797C8118F02DFB649607DD5D3F8C7623048C9C063D532CC95C5ED7A898A64F"));
    download(Repo::vad);
    EXPECT_EQ(read(vadFolder() / path), "12345678");
    const auto requests = hub.requestsFor("/" + vadRemote + "/resolve/main/" + path);
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[4].header("range"), "bytes=4-");
    EXPECT_FALSE(requests[5].header("range"));
    // One attempt-1 failure line comes from each run, hence 2.
    EXPECT_EQ(linesWith("Download attempt 1 for " + path + " failed: Downloaded artifact for " + path +
                        " is invalid (SHA-256 mismatch").size(), 2u);
}

// The ETag file holds the quoted digest that HubRepository gives this path, so "1234" is resumed
// with a single bytes=4- request and the full file passes its digest.
TEST_F(ModelHubDownloadTest, AResumedFileWithTheRightPrefixPassesItsDigest) {
    hub.serve(HubRepository(vadRemote).file(vadBundle + "/weights.bin", "12345678"));
    const std::string path = vadBundle + "/weights.bin";
    temporary.write(vadFolder() / (path + ".partial"), "1234");
    temporary.write(vadFolder() / (path + ".partial.etag"), "\"" + HubRepository(vadRemote).file(path, "12345678").sha256(path) + "\"");
    download(Repo::vad);
    EXPECT_EQ(read(vadFolder() / path), "12345678");
    const auto requests = hub.requestsFor("/" + vadRemote + "/resolve/main/" + path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "bytes=4-");
}

// dropped.bin loses its body once. short.bin is git-identified, so a short body is caught by size:
// 10 expected, 5 got, twice, making 3 requests. limited.bin gets 429 three times, making 4
// requests; the fourth attempt succeeding matches the four-attempt limit seen in the digest test.
TEST_F(ModelHubDownloadTest, BodyFaultsAreRetriedAndAGitIdIsCheckedBySize) {
    hub.serve(HubRepository(vadRemote)
                  .file(vadBundle + "/dropped.bin", std::string(64 * 1024, 'd'))
                  .file(vadBundle + "/short.bin", "short file", ContentIdentity::git)
                  .file(vadBundle + "/limited.bin", "limited")
                  .fault(vadBundle + "/dropped.bin", {RepositoryFault::Kind::droppedBody, 1})
                  .fault(vadBundle + "/short.bin", {RepositoryFault::Kind::shortBody, 2})
                  .fault(vadBundle + "/limited.bin", {RepositoryFault::Kind::rateLimited429, 3}));
    download(Repo::vad);
    EXPECT_EQ(read(vadFolder() / vadBundle / "dropped.bin"), std::string(64 * 1024, 'd'));
    EXPECT_EQ(read(vadFolder() / vadBundle / "short.bin"), "short file");
    EXPECT_EQ(read(vadFolder() / vadBundle / "limited.bin"), "limited");
    EXPECT_EQ(hub.requestsFor("/" + vadRemote + "/resolve/main/" + vadBundle + "/short.bin").size(), 3u);
    EXPECT_EQ(hub.requestsFor("/" + vadRemote + "/resolve/main/" + vadBundle + "/limited.bin").size(), 4u);
    EXPECT_EQ(linesWith("size mismatch (expected 10 bytes, got 5)").size(), 2u);
}

// The diarizer is pinned, so transfers use the commit in place of "main". A folder without a
// marker is reused: the matching bundle is not fetched again, the stale config.json is replaced, a
// file the repository lacks is removed, and the marker is written as the revision plus a newline.
TEST_F(ModelHubDownloadTest, APinnedFolderWithoutMarkerIsAdoptedInPlace) {
    // Repo::diarizer is pinned to a commit.
    const std::string remote = "Norvale/speaker-diarization-coreml";
    const std::string revision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    hub.serve(HubRepository(remote, revision)
                  .bundle("pyannote_segmentation.mlmodelc", hubtest::plainModel())
                  .bundle("wespeaker_v2.mlmodelc", hubtest::plainModel())
                  .file("config.json", "{\"v\": 2}")
                  .file("legacy.json", "{}"));
    const fs::path folder = models() / "speaker-diarization";
    platform::ml::writeScriptedBundle(folder / "pyannote_segmentation.mlmodelc", hubtest::plainModel());  // the hub's bytes
    temporary.write(folder / "config.json", "{\"v\": 1}");  // stale
    temporary.write(folder / "stray.bin", "stray");          // not in the repository
    download(Repo::diarizer);
    const auto resolve = "/" + remote + "/resolve/" + revision + "/";
    EXPECT_EQ(hub.requestsFor(resolve + "pyannote_segmentation.mlmodelc/coremldata.bin").size(), 0u);
    EXPECT_EQ(hub.requestsFor(resolve + "wespeaker_v2.mlmodelc/coremldata.bin").size(), 1u);
    EXPECT_EQ(read(folder / "config.json"), "{\"v\": 2}");
    EXPECT_FALSE(fs::exists(folder / "stray.bin"));
    EXPECT_EQ(read(folder / ".tessaro-revision"), revision + "\n");
}

// Throttling keeps the first transfer running while the second download starts. Neither fails,
// only one file request is made and both log a "Found" line, so the second run waits and then
// finds the file on disk.
TEST_F(ModelHubDownloadTest, TwoDownloadsOfOneFolderRunOneAfterTheOther) {
    hub.serve(HubRepository(vadRemote).throttle(2000).generatedFile(vadBundle + "/coremldata.bin", 256 * 1024));
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            download(Repo::vad);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    download(Repo::vad);
    other.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(linesWith("Found ").size(), 2u);
}

// The space makes the listing URL unformable, so ModelRegistryError is thrown, carrying the full
// address, before the folder is created.
TEST_F(ModelHubDownloadTest, AnAddressThatCannotBeFormedFailsWithTheRegistryError) {
    tessaro::ModelRegistry::setBaseURL("http://bad host");
    try {
        download(Repo::vad);
        FAIL() << "no error";
    } catch (const tessaro::ModelRegistryError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Invalid URL construction: http://bad host/api/models/" + vadRemote + "/tree/main");
    }
    EXPECT_FALSE(fs::exists(vadFolder()));
}
