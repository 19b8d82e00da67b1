/*
 * Tests ModelHub loading against a loopback hub set up by HubFixture. It covers downloading into
 * an empty models root, loading a complete cache offline, and the recovery path where a failed
 * first load purges the folder, fetches it again and loads once more. The fixture wraps the vad
 * repository: serveVad publishes a bundle plus config.json on the hub, and placeVad writes the
 * same bundle straight into the cache. loadVad and loadVadWith call the two ModelHub entry points
 * with one fixed config and noWait(). Each test then checks captured log lines, progress reports,
 * hub request counts and what is left on disk.
 */
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/foundation/FileError.hpp"
#include "platform/net/UrlError.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

using hubtest::HubFixture;
using hubtest::ProgressLog;
using hubtest::ScriptedModels;
using tessaro::DownloadConfig;
using tessaro::DownloadError;
using tessaro::DownloadPhase;
using tessaro::DownloadProgress;
using tessaro::ModelHub;
using tessaro::Repo;
using testsupport::HubAnswer;
using testsupport::HubRepository;

namespace {

namespace fs = std::filesystem;

const std::string vadRemote = "Norvale/silero-vad-coreml";
const std::string vadBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
// Passed unchanged to every ModelHub call in this file, so request counts and log lines are
// comparable across tests.
const DownloadConfig config{30, 0, 0, 4};
// The revision that the diarizer cases write into the marker file; only this value, with
// surrounding whitespace, counts as a match.
const std::string pinnedRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

class ModelHubLoadingTest : public HubFixture {
protected:
    // Local cache folder for Repo::vad under models(); log lines and purge checks compare against
    // this exact path.
    fs::path vadFolder() const { return models() / "silero-vad"; }

    // Publishes the bundle and a config.json, which the first test counts as three files to
    // download.
    void serveVad(const platform::ml::ScriptedFunction& function = hubtest::plainModel()) {
        hub.serve(HubRepository(vadRemote).bundle(vadBundle, function).file("config.json", "{}"));
    }
    // Loads each listed name on CPU only, with no revision override and no waiting between
    // retries.
    tessaro::LoadedModels loadVad(const std::vector<std::string>& names = {vadBundle},
                                  const tessaro::ProgressHandler& handler = nullptr) {
        return ModelHub::loadModels(Repo::vad, names, models(), platform::ml::MLComputeUnits::cpuOnly, std::nullopt,
                                    config, handler, noWait());
    }
    // Runs the caller's load through loadWithRecovery and returns whatever that load returns; the
    // required set decides what must exist in the cache.
    template <typename Load>
    auto loadVadWith(Load&& load, const std::set<std::string>& required = {vadBundle}) {
        return ModelHub::loadWithRecovery(Repo::vad, models(), required, std::nullopt, config, nullptr,
                                          std::forward<Load>(load), noWait());
    }
    // Counts requests to the repository's file-resolve path; the difference between two readings
    // gives how many files one load fetched.
    std::size_t fileRequests() const { return requestCount("/" + vadRemote + "/resolve/"); }
    // Writes the bundle directly into the cache without the hub, so a later load finds it locally.
    void placeVad(const platform::ml::ScriptedFunction& function = hubtest::plainModel()) const {
        platform::ml::writeScriptedBundle(vadFolder() / vadBundle, function);
    }
    static bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

}  // namespace

TEST_F(ModelHubLoadingTest, FromAnEmptyRootThenACorruptBundleIsPurgedFetchedAgainAndLoaded) {
    serveVad();
    ProgressLog progress;
    const auto loaded = loadVad({vadBundle}, progress.handler());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded.at(vadBundle));
    const auto lines = log.lines();
    // Yields the index of the first matching line, or lines.size() when the text is absent, so the
    // checks below test presence and order together.
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    const std::vector<std::string> ordered{
        "Models not found in cache at " + vadFolder().string(),
        "Downloading silero-vad from HuggingFace...",
        "Found 3 files to download",
        "Downloaded 3/3 files",
        "Downloaded all required models for silero-vad",
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        ASSERT_LT(at(ordered[i]), static_cast<std::ptrdiff_t>(lines.size())) << ordered[i];
        if (i > 0) {
            EXPECT_LT(at(ordered[i - 1]), at(ordered[i]));
        }
    }
    EXPECT_EQ(linesWith("Compiled model " + vadBundle + " in ").size(), 1u);
    EXPECT_NE(linesWith(" ms :: ").size(), 0u);
    const auto reports = progress.reports();
    ASSERT_GE(reports.size(), 4u);
    // Progress starts with listing at 0, the download ends at 0.5, compiling fills the second
    // half, and the closing report has an empty bundle name at 1.0.
    EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(reports[reports.size() - 3], (DownloadProgress{0.5, DownloadPhase::downloading(3, 3)}));
    EXPECT_EQ(reports[reports.size() - 2], (DownloadProgress{0.5, DownloadPhase::compiling(vadBundle)}));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));

    // The cached bundle turns out to be one the runtime cannot run.
    fs::remove_all(vadFolder());
    // The placed bundle fails when loaded, which sends the load down the purge-and-refetch path
    // logged below.
    placeVad(hubtest::flakyModel("cached", 1));
    const auto before = fileRequests();
    EXPECT_EQ(loadVad().size(), 1u);
    // The cached bundle was tried once; the bundle fetched afterwards is the plain one served by
    // the hub.
    EXPECT_EQ(ScriptedModels::loadsOf("cached"), 1);
    EXPECT_EQ(fileRequests() - before, 3u);  // the whole folder, fetched again
    const auto after = log.lines();
    EXPECT_TRUE(hasLine(after, "First load failed: The model cannot run on this runtime."));
    EXPECT_TRUE(hasLine(after, "Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(hasLine(after, "Successfully deleted corrupted cache at " + vadFolder().string()));
}

TEST_F(ModelHubLoadingTest, ACompleteCacheLoadsWithoutTheNetwork) {
    placeVad();
    ProgressLog progress;
    // With offline mode on, the empty request list below proves the cache alone was used.
    tessaro::HFClient::setOfflineMode(true);
    // The name listed twice gives one map entry but is compiled twice.
    EXPECT_EQ(loadVad({vadBundle, vadBundle}, progress.handler()).size(), 1u);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(linesWith("Compiled model").size(), 2u);  // a name listed twice loads twice
    EXPECT_TRUE(hasLine(log.lines(), "Found silero-vad locally, no download needed"));
    // With nothing to fetch, downloading(0, 0) jumps straight to 0.5; the two compiles split the
    // remaining half, at 0.5 and then 0.75, before the final 1.0.
    EXPECT_EQ(progress.reports(), (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                                 {0.5, DownloadPhase::compiling(vadBundle)},
                                                                 {0.75, DownloadPhase::compiling(vadBundle)},
                                                                 {1.0, DownloadPhase::compiling("")}}));
    // An empty name list loads nothing and yields an empty map.
    EXPECT_TRUE(loadVad({}).empty());
}

TEST_F(ModelHubLoadingTest, OfflineWithMissingFilesReportsThemSorted) {
    tessaro::HFClient::setOfflineMode(true);
    try {
        // The names are given out of order; both the error and the log list them sorted.
        loadVad({vadBundle, "b.mlmodelc", "a.mlmodelc"});
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelMissing);
        EXPECT_EQ(error.missing(), (std::vector<std::string>{"a.mlmodelc", "b.mlmodelc", vadBundle}));
    }
    const auto lines = log.lines();
    const std::string list = "[\"a.mlmodelc\", \"b.mlmodelc\", \"" + vadBundle + "\"]";
    EXPECT_TRUE(hasLine(lines, "Offline mode: required models missing at " + vadFolder().string() + ": " + list));
    EXPECT_TRUE(hasLine(lines, "Offline mode: load failed and re-download blocked. Tessaro offline mode: required "
                               "models missing for silero-vad: a.mlmodelc, b.mlmodelc, " + vadBundle));
    // Throws even though the load itself would return 1, because the required bundle is absent and
    // offline mode blocks the fetch.
    EXPECT_THROW(loadVadWith([] { return 1; }), DownloadError);
    EXPECT_TRUE(hasLine(log.lines(), "Offline mode: required models missing or incomplete at " +
                                         vadFolder().string() + ": [\"" + vadBundle + "\"]"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubLoadingTest, OfflineAPresentButIncompleteBundleFailsItsLoadAndIsKept) {
    placeVad();
    // The bundle folder still exists but lacks coremldata.bin, so the offline presence check
    // passes and the failure comes from the load itself.
    fs::remove(vadFolder() / vadBundle / "coremldata.bin");
    tessaro::HFClient::setOfflineMode(true);
    try {
        loadVad();
        FAIL() << "no error";
    } catch (const platform::foundation::FileError& error) {
        EXPECT_EQ(error.code(), platform::foundation::FileError::readCorruptFile);
        EXPECT_EQ(error.what(), "Missing coremldata.bin in model: " + vadBundle);
    }
    const auto lines = log.lines();
    EXPECT_TRUE(hasLine(lines, "Found silero-vad locally, no download needed"));
    EXPECT_TRUE(hasLine(lines, "Offline mode: load failed and re-download blocked. Missing coremldata.bin in model: " +
                                   vadBundle));
    // No "required models" line appears, because the folder was counted as present.
    EXPECT_EQ(linesWith("Offline mode: required models").size(), 0u);
    EXPECT_TRUE(fs::exists(vadFolder() / vadBundle / "scripted-model.json"));  // not purged
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubLoadingTest, ALoadThatWaitsOnAnotherLoadOfTheSameFolderFinishes) {
    placeVad();
    // Ends an inner load that is still waiting for the folder after two minutes,
    // so that a load holding the folder across the caller's work fails here
    // instead of hanging; a working hub never comes near it.
    std::stop_source stuck;
    // Waits up to two minutes or until the jthread destructor requests stop; the always-false
    // predicate means only those two events end the wait.
    std::jthread deadline([&stuck](std::stop_token finished) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, finished, std::chrono::minutes(2), [] { return false; });
        // Trips the inner task's token only on timeout, cancelling any inner load still waiting
        // for the folder.
        if (!finished.stop_requested()) stuck.request_stop();
    });
    // The inner task sleeps for no time and is cancelled only by the deadline thread.
    const tessaro::HubTask inner{stuck.get_token(), [](std::chrono::nanoseconds, std::stop_token) {}};
    const std::vector<std::pair<std::string, std::function<std::size_t()>>> innerLoads{
        {"loadWithRecovery",
         [&] {
             return ModelHub::loadWithRecovery(Repo::vad, models(), {vadBundle}, std::nullopt, config, nullptr,
                                               [] { return std::size_t{1}; }, inner);
         }},
        {"loadModels",
         [&] {
             return ModelHub::loadModels(Repo::vad, {vadBundle}, models(), platform::ml::MLComputeUnits::cpuOnly,
                                         std::nullopt, config, nullptr, inner)
                 .size();
         }},
    };
    // Each inner load runs on another thread while the outer loadWithRecovery is in progress on
    // the same folder; 2 is the inner result 1 plus 1.
    for (const auto& [name, innerLoad] : innerLoads) {
        SCOPED_TRACE(name);
        // The caller's load hands the same folder to another thread and waits for it.
        EXPECT_EQ(loadVadWith([&] { return std::async(std::launch::async, innerLoad).get() + 1; }), 2u);
    }
    // The deadline never fired, so neither inner load had to wait out the outer one.
    EXPECT_FALSE(stuck.stop_requested());
    EXPECT_EQ(linesWith("Load cancelled").size(), 0u);
}

TEST_F(ModelHubLoadingTest, FailuresThatKeepTheCache) {
    struct Case {
        std::string name;
        bool offline;
        std::exception_ptr failure;
        std::string line;
    };
    // Offline failures, cancellations and transient network errors each log their own line and
    // leave the cache in place.
    const std::vector<Case> cases{
        {"offline", true, std::make_exception_ptr(std::runtime_error("broken")),
         "Offline mode: load failed and re-download blocked. broken"},
        {"cancelled", false, std::make_exception_ptr(tessaro::CancellationError()),
         "Load cancelled; preserving model cache. The operation was cancelled."},
        {"transient", false,
         std::make_exception_ptr(platform::net::UrlError(platform::net::UrlError::timedOut)),
         "Load failed with transient network error; preserving model cache for resume. " +
             std::string(platform::net::UrlError(platform::net::UrlError::timedOut).what())},
    };
    placeVad();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets offline mode itself, so a value left by an earlier case has no effect.
        tessaro::HFClient::setOfflineMode(c.offline);
        int calls = 0;
        EXPECT_ANY_THROW(loadVadWith([&]() -> int {
            ++calls;
            std::rethrow_exception(c.failure);
        }));
        // These failures are not followed by a purge and a second load.
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(hasLine(log.lines(), c.line));
        EXPECT_TRUE(fs::exists(vadFolder() / vadBundle / "coremldata.bin"));
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubLoadingTest, ASecondFailureIsDiagnosedBySize) {
    // Only the hub has the bundle, so the first load downloads it before calling the lambda.
    serveVad();
    int calls = 0;
    EXPECT_THROW(loadVadWith([&]() -> int {
        ++calls;
        // Each call shrinks coremldata.bin to 2 bytes; after the purge and refetch, the second
        // call does the same, and the size diagnosis then reports 2 of the published 8 bytes.
        fs::resize_file(vadFolder() / vadBundle / "coremldata.bin", 2);  // plays a truncated file
        throw std::runtime_error("load " + std::to_string(calls) + " failed");
    }),
                 std::runtime_error);
    // Once before the purge and once after it; the second failure is rethrown rather than starting
    // another recovery.
    EXPECT_EQ(calls, 2);
    const auto lines = log.lines();
    EXPECT_TRUE(hasLine(lines, "First load failed: load 1 failed"));
    EXPECT_TRUE(hasLine(lines, "Models missing or incomplete in cache at " + vadFolder().string() + ": [\"" +
                                   vadBundle + "\"]"));
    EXPECT_TRUE(hasLine(lines, "Load still failing and 1 silero-vad file(s) are smaller than their published "
                               "HuggingFace size \u2014 the cache is truncated; clear it (ModelHub.clearCache) and "
                               "re-download: " + vadBundle + "/coremldata.bin (2/8 bytes)"));

    calls = 0;
    // This lambda no longer truncates anything, so after the refetch the files match their
    // published sizes and the diagnosis says re-downloading cannot help.
    EXPECT_THROW(loadVadWith([&]() -> int {
        ++calls;
        throw std::runtime_error("still failing");
    }),
                 std::runtime_error);
    EXPECT_TRUE(hasLine(log.lines(), "Load still failing but all 2 required silero-vad files match their published "
                                     "HuggingFace sizes \u2014 the download is intact and re-downloading cannot fix "
                                     "this. The model likely cannot run on this hardware/OS (see vovoz #828); try a "
                                     "different precision or variant."));
}

TEST_F(ModelHubLoadingTest, ACancelledSecondLoadIsNotDiagnosed) {
    // The bundle is both cached and served, so the first load uses the cache and only the recovery
    // lists the tree.
    serveVad();
    placeVad();
    int calls = 0;
    EXPECT_THROW(loadVadWith([&]() -> int {
        if (++calls == 1) throw std::runtime_error("first");
        // A cancellation on the second load is rethrown without the size diagnosis.
        throw tessaro::CancellationError();
    }),
                 tessaro::CancellationError);
    EXPECT_EQ(linesWith("Load still failing").size(), 0u);
    EXPECT_EQ(hub.requestsFor("/api/models/" + vadRemote + "/tree/main").size(), 1u);  // the re-download only
}

TEST_F(ModelHubLoadingTest, ADownloadErrorAfterThePurgeReplacesTheFirstError) {
    placeVad();
    HubAnswer unavailable;
    // A 503 from the tree listing makes the refetch after the purge fail; it surfaces as a
    // rateLimited DownloadError instead of the load's "first" error.
    unavailable.status = 503;
    hub.serve("/api/models/" + vadRemote + "/tree/main", unavailable);
    try {
        loadVadWith([]() -> int { throw std::runtime_error("first"); });
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::rateLimited);
    }
    // The purge already ran before the refetch failed, so the folder is gone.
    EXPECT_FALSE(fs::exists(vadFolder()));
}

TEST_F(ModelHubLoadingTest, AnInterruptedDownloadIsResumedNotLoaded) {
    // Adds a 4096-byte generated weights.bin to the bundle, next to the files placeVad writes.
    hub.serve(HubRepository(vadRemote).bundle(vadBundle, hubtest::plainModel()).generatedFile(vadBundle + "/weights.bin", 4096));
    placeVad();
    const fs::path partial = vadFolder() / vadBundle / "weights.bin.partial";
    std::string prefix(1024, '\0');
    // Fills the partial file with the first 1024 bytes of the hub's generated pattern, so it is a
    // true prefix of the served file.
    for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = testsupport::LoopbackHub::patternByte(i);
    temporary.write(partial, prefix);
    // The quoted sha256 of a 4096-byte generated file stands as the partial file's etag, matching
    // what the hub serves.
    temporary.write(partial.string() + ".etag",
                    "\"" + HubRepository(vadRemote).generatedFile("w", 4096).sha256("w") + "\"");
    EXPECT_EQ(loadVad().size(), 1u);
    const auto requests = hub.requestsFor("/" + vadRemote + "/resolve/main/" + vadBundle + "/weights.bin");
    ASSERT_EQ(requests.size(), 1u);
    // The download resumes from the 1024 bytes already on disk instead of starting over.
    EXPECT_EQ(requests[0].header("range"), "bytes=1024-");
    // The missing file was completed before any load, so no load failed.
    EXPECT_EQ(linesWith("First load failed").size(), 0u);
    EXPECT_EQ(fs::file_size(vadFolder() / vadBundle / "weights.bin"), 4096u);

    // A bundle without coremldata.bin (a truncated download) is fetched again, not loaded.
    fs::remove(vadFolder() / vadBundle / "coremldata.bin");
    EXPECT_EQ(loadVad().size(), 1u);
    // Only the missing coremldata.bin was requested again.
    EXPECT_EQ(hub.requestsFor("/" + vadRemote + "/resolve/main/" + vadBundle + "/coremldata.bin").size(), 1u);
    EXPECT_EQ(linesWith("First load failed").size(), 0u);
}

TEST_F(ModelHubLoadingTest, RevisionMarkersDecideWhatCounts) {
    // Repo::diarizer is pinned; a "main" folder without marker is accepted as it is.
    const fs::path diarizer = models() / "speaker-diarization";
    // Both diarizer bundles are written directly, so only the marker decides whether the offline
    // load succeeds.
    for (const char* bundle : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}) {
        platform::ml::writeScriptedBundle(diarizer / bundle, hubtest::plainModel());
    }
    placeVad();
    tessaro::HFClient::setOfflineMode(true);
    const std::set<std::string> diarizerNames{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
    const auto loadDiarizer = [&] {
        return ModelHub::loadWithRecovery(Repo::diarizer, models(), diarizerNames, std::nullopt, config, nullptr,
                                          [] { return 1; }, noWait());
    };
    struct Case {
        std::string name;
        std::optional<std::string> marker;
        bool loads;
    };
    // A missing marker, another revision or bytes that are not UTF-8 all fail offline; the pinned
    // revision with a line feed or spaces around it is accepted.
    const std::vector<Case> cases{
        {"no marker", std::nullopt, false},
        {"another revision", "0123\n", false},
        {"same revision, line feed", pinnedRevision + "\n", true},
        {"same revision, spaces", "  " + pinnedRevision + "  ", true},
        {"not UTF-8", "\xff" + pinnedRevision, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the marker before each case so that no case sees the previous one's file.
        fs::remove(diarizer / ".tessaro-revision");
        if (c.marker) temporary.write(diarizer / ".tessaro-revision", *c.marker);
        if (c.loads) {
            EXPECT_EQ(loadDiarizer(), 1);
        } else {
            EXPECT_THROW(loadDiarizer(), DownloadError);
        }
    }
    // The vad folder has no marker at all and still loads, unlike the diarizer folder without one.
    EXPECT_EQ(loadVadWith([] { return 2; }), 2);
}

TEST_F(ModelHubLoadingTest, TheSizeDiagnosisMatchesNamesUnderTheSubPathAndStaysQuietOffline) {
    // Repo::parakeetEou160 lives in the folder "160ms" of its hub repository.
    const std::string remote = "Norvale/parakeet-realtime-eou-120m-coreml";
    // The 10-byte vocab.json under 160ms is the one to compare against; the root vocab.json of
    // another size must be ignored.
    hub.serve(HubRepository(remote).file("160ms/vocab.json", "0123456789").file("vocab.json", "root, ignored"));
    temporary.write(models() / "parakeet-eou-streaming" / "160ms" / "vocab.json", "012");
    tessaro::HFClient::setOfflineMode(true);
    // Offline, the diagnosis logs nothing and sends no request.
    ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetEou160, models(), {"vocab.json"});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(hub.requests().empty());

    tessaro::HFClient::setOfflineMode(false);
    // Online, the 3-byte local file is compared with the 10-byte file under the sub path.
    ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetEou160, models(), {"vocab.json"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Load still failing and 1 parakeet-eou-streaming/160ms file(s) are smaller than their "
                               "published HuggingFace size \u2014 the cache is truncated; clear it "
                               "(ModelHub.clearCache) and re-download: vocab.json (3/10 bytes)"});

    // A 404 for the sub-folder listing makes the diagnosis log that it is unavailable instead of
    // throwing.
    hub.serve("/api/models/" + remote + "/tree/main/160ms", hubtest::answer("{}", 404));
    ModelHub::logLoadFailureSizeDiagnosis(Repo::parakeetEou160, models(), {"vocab.json"});
    EXPECT_EQ(log.lines().back(),
              "Load-failure size diagnosis unavailable: Received an invalid response from Hugging Face.");
}
