// The library over temporary packs folders and the loopback hub, its tasks on
// a manual main executor with real workers and transfers.
#include "app/SoundPackLibrary.hpp"

#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quenly;
using platform::crypto::Digest;
using platform::foundation::FileSystem;
using testsupport::HubAnswer;
using State = SoundPackLibrary::InstallState;
using Catalog = SoundPackLibrary::CatalogState;

namespace {

// Every catalog failure tested, other than an unsupported schema, reports this text.
constexpr const char* couldNotLoad = "Sound packs could not be loaded. Check your connection and try again.";
// Each transfer failure tested below reports this text: an error status, a cut-off body, a disk
// base and offline mode.
constexpr const char* downloadFailed = "Download failed. Try again.";

// Scripts one hub response; the status defaults to 200.
HubAnswer answer(std::string body, int status = 200) {
    HubAnswer scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    return scripted;
}

// The declared size and the SHA-256 digest come from the body the hub will serve, so serving that
// same body passes verification. The file lies under audio/ relative to the base URL.
SoundPackTrack track(const std::string& id, const std::string& body) {
    SoundPackTrack t;
    t.id = id;
    t.title = "Track " + id;
    t.file = "audio/" + id + ".wav";
    t.bytes = static_cast<std::int64_t>(body.size());
    t.sha256 = Digest::sha256(body);
    return t;
}

// Every pack built here is ambient, with the symbol leaf and the summary "About " plus its id.
SoundPack makePack(const std::string& id, const std::string& title, std::vector<SoundPackTrack> tracks = {}) {
    return SoundPack{id, title, "About " + id, SoundPack::Kind::ambient, "leaf", std::move(tracks)};
}

std::vector<std::string> ids(const std::vector<SoundPack>& packs) {
    std::vector<std::string> result;
    for (const auto& pack : packs) result.push_back(pack.id);
    return result;
}

// The entries of a folder, by name, sorted.
std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form of the iterator makes a missing folder list as empty instead of
    // throwing.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SoundPackLibraryTest : public ::testing::Test {
protected:
    SoundPackLibraryTest() { defaults->setString("soundPackBaseURL", hub.baseUrl() + "/sounds/"); }
    // The library is released before the main executor is stopped.
    ~SoundPackLibraryTest() override {
        library.reset();
        main.stop();
    }

    // Creates a fresh library over the same packs folder, which releases the previous one. Each
    // call rescans the disk, which is how the tests check what an install or a refresh persisted.
    SoundPackLibrary& make() {
        library = SoundPackLibrary::create(packsFolder, {.main = main, .workers = workers, .defaults = defaults});
        return *library;
    }
    // Writes what an installed pack folder holds: its record in pack.json.
    void writeInstalled(const std::filesystem::path& folder, const SoundPack& pack) {
        FileSystem::createPrivateDirectories(folder);
        FileSystem::writeFileAtomically(folder / "pack.json", encodeSoundPack(pack));
    }
    void serveCatalog(const std::vector<SoundPack>& packs, std::int64_t schema = 1) {
        hub.serve("/sounds/catalog.json", answer(encodeSoundPackCatalog({schema, packs})));
    }
    void serveFile(const SoundPackTrack& t, const std::string& body) {
        hub.serve("/sounds/" + t.file, answer(body));
    }
    // The manual main executor runs queued work only when driven, so the test drives it until the
    // refresh task reports it has finished.
    void refresh() {
        auto refreshing = library->refreshCatalog();
        main.runUntil([&] { return refreshing.isFinished(); });
    }
    // Downloads the pack and waits until its install has ended.
    State install(const SoundPack& pack) {
        library->download(pack);
        main.runUntil([&] { return library->state(pack).kind != State::Kind::downloading; });
        return library->state(pack);
    }
    // Counts the hub's requests for a track's path, to prove which files were fetched and how
    // often.
    std::size_t requests(const SoundPackTrack& t) { return hub.requestsFor("/sounds/" + t.file).size(); }

    testsupport::TemporaryFolder folder;
    std::filesystem::path packsFolder = folder / "SoundPacks";
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    testsupport::LoopbackHub hub;
    platform::runtime::ManualExecutor main;
    // Two worker threads, so transfers really run off the main executor.
    platform::runtime::ThreadPool workers{2};
    std::shared_ptr<SoundPackLibrary> library;
};

}  // namespace

// ---- Installed packs and the catalog ----

// Staging folders are what installs killed midway left behind: they are swept, everything else stays.
TEST_F(SoundPackLibraryTest, OnlyFoldersWithAReadableRecordOfTheirOwnIdAreInstalledPacks) {
    // rain.partial is swept even though its record is valid, and so is waves.partial with its half
    // file. empty (no record), bad (unreadable record) and elsewhere (a record for rain2) stay on
    // disk but are not packs.
    writeInstalled(packsFolder / "rain", makePack("rain", "Rain"));
    writeInstalled(packsFolder / "rain.partial", makePack("rain", "Rain"));
    FileSystem::createPrivateDirectories(packsFolder / "waves.partial");
    FileSystem::writeFileAtomically(packsFolder / "waves.partial" / "half.wav.download", "half");
    std::filesystem::create_directories(packsFolder / "empty");
    FileSystem::createPrivateDirectories(packsFolder / "bad");
    FileSystem::writeFileAtomically(packsFolder / "bad" / "pack.json", "{not json");
    writeInstalled(packsFolder / "elsewhere", makePack("rain2", "Other"));
    make();
    EXPECT_EQ(ids(library->packs()), (std::vector<std::string>{"rain"}));
    EXPECT_EQ(library->installStates().size(), 1u);
    // State lookup goes by id alone, so a pack with an empty title still reads as installed.
    EXPECT_EQ(library->state(makePack("rain", "")), State::installed());
    // Before any refresh the catalog is still loading.
    EXPECT_EQ(library->catalogState(), Catalog::loading());
    EXPECT_EQ(listing(packsFolder), (std::vector<std::string>{"bad", "elsewhere", "empty", "rain"}));
}

// Titles sort by code point, so capitals come first: "Birds" and "Zebra" precede "apple" and
// "birds".
TEST_F(SoundPackLibraryTest, InstalledPacksAreInCodePointOrderOfTheirTitles) {
    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
             {"p1", "birds"}, {"p2", "Birds"}, {"p3", "apple"}, {"p4", "Zebra"}}) {
        writeInstalled(packsFolder / id, makePack(id, title));
    }
    make();
    EXPECT_EQ(ids(library->packs()), (std::vector<std::string>{"p2", "p4", "p3", "p1"}));
}

TEST_F(SoundPackLibraryTest, AMissingPacksFolderHasNoPacks) {
    make();
    EXPECT_TRUE(library->packs().empty());
    // With no pack listed, installedTrackURLs returns no value.
    EXPECT_FALSE(library->installedTrackURLs("rain"));
}

// Each case makes a fresh library over the installed rain pack and refreshes. A failed catalog
// leaves only rain listed. Schema 0 loads just like schema 1, listing the catalog's forest before
// the uncatalogued rain.
TEST_F(SoundPackLibraryTest, CatalogsThatCannotBeUsedLeaveThePacksAlone) {
    writeInstalled(packsFolder / "rain", makePack("rain", "Rain"));
    struct Case {
        const char* name;
        HubAnswer answer;
        Catalog state;
        std::vector<std::string> packs;
    };
    const auto body = [](std::int64_t schema) {
        return encodeSoundPackCatalog({schema, {makePack("forest", "Forest")}});
    };
    const std::vector<Case> cases{
        {"schema 2", answer(body(2)), Catalog::failed("These packs need a newer version of Vellora."), {"rain"}},
        {"404", answer(body(1), 404), Catalog::failed(couldNotLoad), {"rain"}},
        {"not JSON", answer("<html>"), Catalog::failed(couldNotLoad), {"rain"}},
        {"a bad kind",
         answer(R"({"schema":1,"packs":[{"id":"x","title":"X","summary":"","kind":"loud","symbol":"s","tracks":[]}]})"),
         Catalog::failed(couldNotLoad), {"rain"}},
        {"schema 0", answer(body(0)), Catalog::loaded(), {"forest", "rain"}},
        {"schema 1", answer(body(1)), Catalog::loaded(), {"forest", "rain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        hub.serve("/sounds/catalog.json", c.answer);
        refresh();
        EXPECT_EQ(library->catalogState(), c.state);
        EXPECT_EQ(ids(library->packs()), c.packs);
    }
}

TEST_F(SoundPackLibraryTest, ACatalogOnDiskLoadsWithoutAStatus) {
    const auto base = folder / "served";
    FileSystem::createPrivateDirectories(base);
    FileSystem::writeFileAtomically(base / "catalog.json", encodeSoundPackCatalog({1, {makePack("forest", "Forest")}}));
    // The base URL is replaced before make(), so this library reads catalog.json straight from the
    // folder.
    defaults->setString("soundPackBaseURL", "file://" + base.string() + "/");
    make();
    refresh();
    EXPECT_EQ(library->catalogState(), Catalog::loaded());
    EXPECT_EQ(ids(library->packs()), (std::vector<std::string>{"forest"}));
}

TEST_F(SoundPackLibraryTest, TheMergeShowsTheCatalogThenUncataloguedInstalledPacks) {
    const auto audio = track("a", "aaaa");
    auto rain = makePack("rain", "Rain", {audio});
    // On disk wind has one track, while its catalog entry adds a second, so the audio differs.
    auto changedFile = makePack("wind", "Wind", {audio});
    writeInstalled(packsFolder / "old", makePack("old", "Old"));
    writeInstalled(packsFolder / "rain", rain);
    writeInstalled(packsFolder / "wind", changedFile);
    make();

    auto newSummary = rain;
    newSummary.summary = "Now with thunder";
    // Rain's catalog entry differs from the installed one only in its summary and the case of its
    // digest, which still counts as the same audio.
    std::transform(newSummary.tracks[0].sha256.begin(), newSummary.tracks[0].sha256.end(),
                   newSummary.tracks[0].sha256.begin(), ::toupper);
    auto otherAudio = changedFile;
    otherAudio.tracks.push_back(track("b", "bb"));
    serveCatalog({makePack("forest", "Forest"), newSummary, otherAudio});
    refresh();

    // The catalog's order comes first (forest, rain, wind), then the installed pack the catalog
    // lacks (old).
    EXPECT_EQ(ids(library->packs()), (std::vector<std::string>{"forest", "rain", "wind", "old"}));
    EXPECT_EQ(library->pack("rain")->summary, "Now with thunder");
    // Because rain's audio matches, the catalog record also replaces the installed record on disk,
    // and a fresh library made afterwards reads the new summary.
    EXPECT_EQ(decodeSoundPack(FileSystem::readFile(packsFolder / "rain" / "pack.json")), newSummary);
    EXPECT_EQ(library->pack("wind"), changedFile);  // the audio on disk is the installed record's
    // wind's installed record is left on disk as it was.
    EXPECT_EQ(decodeSoundPack(FileSystem::readFile(packsFolder / "wind" / "pack.json")), changedFile);
    // forest appears only in the catalog and reads as not installed.
    EXPECT_EQ(library->state(makePack("forest", "")), State::notInstalled());
    make();
    EXPECT_EQ(library->pack("rain")->summary, "Now with thunder");
}

// Same audio needs equal track counts, ids, files and digests, with digests compared without
// regard to case. Titles do not matter, and two empty track lists match.
TEST_F(SoundPackLibraryTest, HasSameAudioComparesIdsFilesAndDigestsInAnyCase) {
    const auto a = track("a", "aaaa");
    auto upper = a;
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
    auto moved = a;
    moved.file = "other/a.wav";
    auto retitled = a;
    retitled.title = "Another title";
    struct Case {
        std::vector<SoundPackTrack> left, right;
        bool same;
    };
    const std::vector<Case> cases{
        {{a}, {upper}, true}, {{a}, {retitled}, true}, {{a}, {moved}, false}, {{a}, {a, a}, false}, {{}, {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SoundPackLibrary::hasSameAudio(makePack("p", "P", c.left), makePack("p", "Q", c.right)), c.same);
    }
}

// ---- Installing ----

TEST_F(SoundPackLibraryTest, APackInstallsWithByteWeightedProgressOnce) {
    // With sizes 100 and 300, progress is weighted by bytes: once a finishes the fraction is 100 /
    // 400 = 0.25.
    const std::string first(100, 'x'), second(300, 'y');
    const auto a = track("a", first), b = track("b", second);
    const auto mix = makePack("mix", "Mix", {a, b});
    serveFile(a, first);
    serveFile(b, second);
    make();
    std::vector<double> fractions;
    auto observing = library->subscribeInstallStates([&](const auto& states) {
        const auto found = states.find("mix");
        if (found != states.end() && found->second.kind == State::Kind::downloading) {
            fractions.push_back(found->second.fraction);
        }
    });
    library->download(mix);
    // A second download while the first runs starts nothing new, so each file is requested only
    // once.
    library->download(mix);
    // The state turns downloading(0) before the executor runs anything, and the pack offers no
    // track URLs until it is installed.
    EXPECT_EQ(library->state(mix), State::downloading(0));
    EXPECT_FALSE(library->installedTrackURLs("mix"));
    main.runUntil([&] { return library->state(mix).kind != State::Kind::downloading; });
    EXPECT_EQ(library->state(mix), State::installed());
    EXPECT_EQ(requests(a), 1u);
    EXPECT_EQ(requests(b), 1u);
    EXPECT_NE(std::find(fractions.begin(), fractions.end(), 0.25), fractions.end());
    EXPECT_EQ(fractions.back(), 1.0);
    // Progress ends at 1.0 and never goes back.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // The staging folder is gone. Files are stored under the last part of their path, next to a
    // pack.json equal to the encoded record.
    EXPECT_EQ(listing(packsFolder), (std::vector<std::string>{"mix"}));
    EXPECT_EQ(listing(packsFolder / "mix"), (std::vector<std::string>{"a.wav", "b.wav", "pack.json"}));
    EXPECT_EQ(FileSystem::readFile(packsFolder / "mix" / "pack.json"), encodeSoundPack(mix));
    EXPECT_EQ(FileSystem::readFile(packsFolder / "mix" / "b.wav"), second);

    library->download(mix);  // installed: nothing
    main.runUntilIdle();
    EXPECT_EQ(requests(a), 1u);
    // installedTrackURLs needs the pack listed.
    EXPECT_FALSE(library->installedTrackURLs("mix"));
    // A fresh library finds the installed folder and returns the track paths in the record's
    // order.
    make();
    EXPECT_EQ(library->installedTrackURLs("mix"),
              (std::vector<std::filesystem::path>{packsFolder / "mix" / "a.wav", packsFolder / "mix" / "b.wav"}));
}

// A declared size of 0 is divided as 1, so 150 received bytes give 150.0. A declared 100 with 150
// bytes served gives 1.5. Both still install, because the digests match the served body.
TEST_F(SoundPackLibraryTest, SizesOfZeroDivideByOneAndALongerFileGoesPastOne) {
    const std::string body(150, 'z');
    struct Case {
        const char* id;
        std::int64_t declared;
        double last;
    };
    for (const auto& c : std::vector<Case>{{"zero", 0, 150.0}, {"short", 100, 1.5}}) {
        auto a = track(c.id, body);
        a.bytes = c.declared;
        serveFile(a, body);
        make();
        std::vector<double> fractions;
        auto observing = library->subscribeInstallStates([&](const auto& states) {
            const auto found = states.find(c.id);
            if (found != states.end() && found->second.kind == State::Kind::downloading) {
                fractions.push_back(found->second.fraction);
            }
        });
        EXPECT_EQ(install(makePack(c.id, "P", {a})), State::installed()) << c.id;
        EXPECT_EQ(fractions.back(), c.last) << c.id;
    }
}

TEST_F(SoundPackLibraryTest, AnUpperCaseDigestMatches) {
    const std::string body = "abc";
    auto a = track("a", body);
    // Only the digest's case changes; the served body stays the same.
    std::transform(a.sha256.begin(), a.sha256.end(), a.sha256.begin(), ::toupper);
    serveFile(a, body);
    make();
    EXPECT_EQ(install(makePack("p", "P", {a})), State::installed());
}

// b is served "two" against the digest of "2". The install fails naming b's title, c is never
// requested, and no folder remains.
TEST_F(SoundPackLibraryTest, AWrongDigestStopsThePackAtThatTrack) {
    const auto a = track("a", "1"), b = track("b", "2"), c = track("c", "3");
    serveFile(a, "1");
    serveFile(b, "two");
    serveFile(c, "3");
    make();
    EXPECT_EQ(install(makePack("p", "P", {a, b, c})),
              State::failed("Track b did not match its checksum, so the pack was not installed."));
    EXPECT_EQ(requests(c), 0u);
    EXPECT_TRUE(listing(packsFolder).empty());
}

TEST_F(SoundPackLibraryTest, AFailedFileFailsTheDownloadAndLeavesNoStaging) {
    const std::string body(4096, 'q');
    const auto a = track("a", "1"), b = track("b", body);
    auto truncated = answer(body);
    truncated.dropAfter = 100;
    // Error statuses and a body cut after 100 bytes each fail with the same message. Each pass
    // re-serves the files and makes a new library, and no staging folder is left.
    for (const auto& failing : {answer("missing", 404), answer(body, 500), truncated}) {
        serveFile(a, "1");
        hub.serve("/sounds/" + b.file, failing);
        make();
        EXPECT_EQ(install(makePack("p", "P", {a, b})), State::failed(downloadFailed)) << failing.status;
        EXPECT_TRUE(listing(packsFolder).empty());
    }
}

TEST_F(SoundPackLibraryTest, ARedirectedFileIsFollowed) {
    testsupport::LoopbackHub second;
    const auto a = track("a", "moved");
    // The hub answers 302 with a location on a second hub; following it yields the body whose
    // digest the track expects.
    auto redirect = answer("", 302);
    redirect.location = second.baseUrl() + "/elsewhere/a.wav";
    hub.serve("/sounds/" + a.file, redirect);
    second.serve("/elsewhere/a.wav", answer("moved"));
    make();
    EXPECT_EQ(install(makePack("p", "P", {a})), State::installed());
}

TEST_F(SoundPackLibraryTest, CancelOrRemoveDuringAFileEndsNotInstalledWithoutStaging) {
    const std::string big(1 << 16, 'b');
    const auto a = track("a", "1"), b = track("b", big);
    serveFile(a, "1");
    auto paused = answer(big);
    // b's transfer pauses after 1000 bytes, holding the install mid-file while the test acts.
    paused.pauseAfter = 1000;
    hub.serve("/sounds/" + b.file, paused);
    for (const bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "remove" : "cancel");
        make();
        const auto pack = makePack("p", "P", {a, b});
        library->download(pack);
        main.runUntil([&] {
            const auto s = library->state(pack);
            // The whole pack is 1 + 65536 = 65537 bytes. A fraction of exactly 1/65537 means only
            // a is done, so waiting for a larger one ensures b has started arriving.
            return s.kind == State::Kind::downloading && s.fraction > 1.0 / static_cast<double>(big.size() + 1);
        });
        if (removing) {
            library->remove(pack);
        } else {
            library->cancelDownload(pack);
        }
        // Cancel and remove both end with the task deleting p.partial; only then is the state
        // checked.
        main.runUntil([&] { return !std::filesystem::exists(packsFolder / "p.partial"); });
        main.runUntilIdle();
        EXPECT_EQ(library->state(pack), State::notInstalled());
        EXPECT_TRUE(listing(packsFolder).empty());
        library->download(pack);  // the task has ended: a new install may start
        EXPECT_EQ(library->state(pack), State::downloading(0));
        // The new download is cancelled and waited out, so the next pass starts with no install
        // running.
        library->cancelDownload(pack);
        main.runUntil([&] { return library->state(pack).kind != State::Kind::downloading; });
    }
}

// rain stays listed because the catalog has it, but it is now not installed. old, known only from
// disk, leaves the list. Both folders are deleted.
TEST_F(SoundPackLibraryTest, RemovingDropsOnlyUncataloguedPacks) {
    writeInstalled(packsFolder / "rain", makePack("rain", "Rain"));
    writeInstalled(packsFolder / "old", makePack("old", "Old"));
    make();
    serveCatalog({makePack("rain", "Rain")});
    refresh();
    library->remove(*library->pack("rain"));
    library->remove(*library->pack("old"));
    EXPECT_EQ(ids(library->packs()), (std::vector<std::string>{"rain"}));
    EXPECT_EQ(library->state(makePack("rain", "")), State::notInstalled());
    EXPECT_TRUE(listing(packsFolder).empty());
}

// A pack with no tracks installs without any request and keeps only its record on disk.
TEST_F(SoundPackLibraryTest, AnEmptyPackInstallsWithoutARequest) {
    make();
    EXPECT_EQ(install(makePack("quiet", "Quiet")), State::installed());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(listing(packsFolder / "quiet"), (std::vector<std::string>{"pack.json"}));
}

// The leftover p folder has no record, so it is not a pack. Installing replaces both it and the
// stale staging folder, dropping stale.wav and leftover.wav.
TEST_F(SoundPackLibraryTest, AStaleStagingFolderAndARecordlessFinalFolderAreReplaced) {
    const auto a = track("a", "1");
    serveFile(a, "1");
    FileSystem::createPrivateDirectories(packsFolder / "p.partial");
    FileSystem::writeFileAtomically(packsFolder / "p.partial" / "stale.wav", "old");
    FileSystem::createPrivateDirectories(packsFolder / "p");
    FileSystem::writeFileAtomically(packsFolder / "p" / "leftover.wav", "old");
    make();
    EXPECT_TRUE(library->packs().empty());
    EXPECT_EQ(install(makePack("p", "P", {a})), State::installed());
    EXPECT_EQ(listing(packsFolder), (std::vector<std::string>{"p"}));
    EXPECT_EQ(listing(packsFolder / "p"), (std::vector<std::string>{"a.wav", "pack.json"}));
}

TEST_F(SoundPackLibraryTest, DownloadsFromADiskBaseFail) {
    defaults->setString("soundPackBaseURL", "file://" + folder.path().string() + "/");
    const auto a = track("a", "1");
    FileSystem::createPrivateDirectories(folder / "audio");
    FileSystem::writeFileAtomically(folder / "audio" / "a.wav", "1");
    make();
    EXPECT_EQ(install(makePack("p", "P", {a})), State::failed(downloadFailed));
}

TEST_F(SoundPackLibraryTest, OfflineModeSendsNoRequest) {
    const auto a = track("a", "1");
    serveFile(a, "1");
    serveCatalog({makePack("forest", "Forest")});
    make();
    // Offline mode is set on ModelHub itself rather than on this library, and it is switched back
    // off before the checks.
    tessaro::ModelHub::setOfflineMode(true);
    refresh();
    const auto state = install(makePack("p", "P", {a}));
    tessaro::ModelHub::setOfflineMode(false);
    EXPECT_EQ(library->catalogState(), Catalog::failed(couldNotLoad));
    EXPECT_EQ(state, State::failed(downloadFailed));
    // Neither the catalog request nor the track request reached the hub.
    EXPECT_TRUE(hub.requests().empty());
}

// rain leaves the list once a catalog without it arrives, yet its download keeps running. It is
// cancelled and waited out before the test ends.
TEST_F(SoundPackLibraryTest, APackTheCatalogDropsWhileItDownloadsLeavesTheListButKeepsDownloading) {
    const std::string big(1 << 16, 'b');
    const auto a = track("a", big);
    auto paused = answer(big);
    paused.pauseAfter = 1000;
    hub.serve("/sounds/" + a.file, paused);
    const auto rain = makePack("rain", "Rain", {a});
    make();
    serveCatalog({rain});
    refresh();
    library->download(rain);
    // A fraction above 0 means bytes of the paused file have already arrived.
    main.runUntil([&] { return library->state(rain).fraction > 0; });
    serveCatalog({makePack("forest", "Forest")});
    refresh();
    EXPECT_EQ(ids(library->packs()), (std::vector<std::string>{"forest"}));
    EXPECT_EQ(library->state(rain).kind, State::Kind::downloading);
    library->cancelDownload(rain);
    main.runUntil([&] { return library->state(rain).kind != State::Kind::downloading; });
}
