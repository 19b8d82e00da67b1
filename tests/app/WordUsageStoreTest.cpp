/*
 * Exercises WordUsageStore, which keeps lifetime word and transcript totals plus a bounded list of
 * recent records and processed ids in a JSON ledger that sits beside a legacy token-usage file.
 * Each test builds a store through makeStore with the fixed clock `now`, and may seed it with a
 * retained transcript history given newest first. It then checks totals, coverage and often the
 * exact bytes on disk. The cases cover first start, backfill from history, ledgers that must be
 * rejected and then never overwritten, the age window and size limits, deduplication, reconciling
 * ids with the history, overflow and failed writes.
 */
#include "app/WordUsageStore.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace quenly;
using namespace quenly::testing;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Seconds in a day; tests place records whole days away from `now` by scaling this.
constexpr double day = 86400.0;

// One element of "recentRecords" as the store writes it, with createdAt as the raw
// seconds-since-reference-date double of Date.
Json recordJson(unsigned id, Date createdAt, std::int64_t words) {
    return Json{{"transcriptID", uuid(id).string()}, {"createdAt", createdAt.secondsSinceReferenceDate}, {"wordCount", words}};
}

// ordered_json keeps insertion order, so this dumps keys in the same order the store writes them
// (compare the bytes checked in the first test).
Json ledgerJson(std::int64_t words, std::int64_t transcripts, const std::string& coverage, Json records, Json ids) {
    return Json{{"schemaVersion", 1},       {"lifetimeWordTotal", words}, {"lifetimeTranscriptCount", transcripts},
                {"coverage", coverage},     {"recentRecords", records},   {"processedTranscriptIDs", ids}};
}

// Each test gets a fresh temporary folder, so neither the ledger nor the legacy file exists unless
// a test writes it.
class WordUsageStoreTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path ledger = folder / "Quenly" / "word-usage.json";
    fs::path legacy = folder / "Quenly" / "token-usage.json";
    // The moment every store built by makeStore takes as the current time, so age windows are
    // deterministic.
    Date now = utc(2026, 3, 18, 12);

    std::unique_ptr<WordUsageStore> makeStore(const std::vector<TranscriptEntry>& history = {}) {
        // The clock lambda captures `this` and reads `now` at each call, so the fixture must
        // outlive the store.
        return std::make_unique<WordUsageStore>(ledger, legacy, history, [this] { return now; });
    }
    void writeLedger(const std::string& text) {
        // The "Quenly" folder does not exist yet in a fresh temporary folder.
        fs::create_directories(ledger.parent_path());
        writeAll(ledger, text);
    }
    // Entries newest first, one every `spacing` seconds back from now, ids first..first+count-1.
    std::vector<TranscriptEntry> history(unsigned count, double spacing, unsigned first = 1) const {
        std::vector<TranscriptEntry> list;
        // Every entry has 10 words. For example, history(3, 60) gives ids 1, 2 and 3 at now,
        // now-60 and now-120, which is 30 words in all.
        for (unsigned i = 0; i < count; ++i) list.push_back(entry(first + i, now.adding(-spacing * i), 10));
        return list;
    }
};

// Turns small numbers into the Uuids that entry() and recordJson() use, for comparing id lists in
// order.
std::vector<Uuid> ids(std::initializer_list<unsigned> numbers) {
    std::vector<Uuid> out;
    for (unsigned n : numbers) out.push_back(uuid(n));
    return out;
}

}  // namespace

TEST_F(WordUsageStoreTest, FirstStartWithNothingIsCompleteAndWritesOnFirstRecord) {
    auto store = makeStore();
    EXPECT_EQ(store->coverage(), WordUsageCoverage::complete);
    EXPECT_EQ(store->lifetimeWords(), 0);
    // With no ledger and no legacy file, construction alone writes nothing.
    EXPECT_FALSE(fs::exists(ledger));

    const auto first = entry(1, now, 4);
    // record() takes the new entry and also the retained history as it stands after that entry was
    // added.
    store->record(first, {first});
    // Compact JSON with no whitespace. The date is formatted through Json so it matches how the
    // store prints the double.
    EXPECT_EQ(readAll(ledger),
              R"({"schemaVersion":1,"lifetimeWordTotal":4,"lifetimeTranscriptCount":1,"coverage":"complete",)"
              R"("recentRecords":[{"transcriptID":")" + uuid(1).string() + R"(","createdAt":)" +
                  Json(now.secondsSinceReferenceDate).dump() + R"(,"wordCount":4}],"processedTranscriptIDs":[")" +
                  uuid(1).string() + R"("]})");
}

// If a legacy file exists, coverage is marked as partial and a ledger is written at once, while
// the legacy contents stay unread and unchanged.
TEST_F(WordUsageStoreTest, LegacyFileMarksRetainedHistoryWithoutBeingRead) {
    fs::create_directories(legacy.parent_path());
    writeAll(legacy, "legacy contents");
    auto store = makeStore();
    EXPECT_EQ(store->coverage(), WordUsageCoverage::beginsWithRetainedHistory);
    EXPECT_EQ(store->lifetimeTranscripts(), 0);
    ASSERT_TRUE(fs::exists(ledger));
    EXPECT_EQ(Json::parse(readAll(ledger))["coverage"], "beginsWithRetainedHistory");
    EXPECT_EQ(readAll(legacy), "legacy contents");
}

// Ages are 0, 3, ..., 27 days for ids 1..10. All ten count toward the totals (10 × 10 = 100
// words), but only ages up to 15 days (ids 1..6) stay as recent records.
TEST_F(WordUsageStoreTest, BackfillsRetainedHistoryOfTheLastMonth) {
    const auto entries = history(10, 3 * day);  // up to 27 days old
    auto store = makeStore(entries);
    EXPECT_EQ(store->coverage(), WordUsageCoverage::beginsWithRetainedHistory);
    EXPECT_EQ(store->lifetimeTranscripts(), 10);
    EXPECT_EQ(store->lifetimeWords(), 100);
    ASSERT_EQ(store->recentRecords().size(), 6u);  // 0, 3, ..., 15 days old
    // Recent records run oldest first, so id 6 (15 days old) comes first and id 1 (now) comes
    // last.
    EXPECT_EQ(store->recentRecords().front().transcriptID, uuid(6));
    EXPECT_EQ(store->recentRecords().back().transcriptID, uuid(1));
    // Processed ids also run oldest first and keep every backfilled id, including those too old to
    // stay as records.
    EXPECT_EQ(store->processedTranscriptIDs(), ids({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Json::parse(readAll(ledger))["lifetimeTranscriptCount"], 10);
}

// 600 entries one minute apart. Only ids 1..500 are counted, and since the list is oldest first it
// starts at id 500.
TEST_F(WordUsageStoreTest, OnlyTheNewestFiveHundredAreBackfilled) {
    auto store = makeStore(history(600, 60));
    EXPECT_EQ(store->lifetimeTranscripts(), 500);
    EXPECT_EQ(store->processedTranscriptIDs().size(), 500u);
    EXPECT_EQ(store->processedTranscriptIDs().front(), uuid(500));
    EXPECT_EQ(store->processedTranscriptIDs().back(), uuid(1));
}

// Each case must make the store report ledgerUnreadable and refuse to persist. It still counts the
// three-entry history (3 transcripts, 30 words) and later recordings, yet it leaves the file's
// bytes untouched and creates no other file.
TEST_F(WordUsageStoreTest, UnusableLedgersAreNeverWritten) {
    // A record one day old, within the age window, with 5 words by default.
    const auto rec = [&](unsigned id, std::int64_t words = 5) { return recordJson(id, now.adding(-day), words); };
    Json manyRecords = Json::array();
    // Ids start at 1000 so they never clash with the ids of the base ledger or of the history.
    for (unsigned i = 0; i < 2049; ++i) manyRecords.push_back(rec(i + 1000));
    Json manyIds = Json::array();
    for (unsigned i = 0; i < 501; ++i) manyIds.push_back(uuid(i + 1000).string());
    // Starts from a valid base (10 words, 2 transcripts, one 5-word record and one id, both for id
    // 1) and replaces one key, so each case breaks a single rule.
    auto edited = [&](const char* key, Json value) {
        auto json = ledgerJson(10, 2, "complete", Json::array({rec(1)}), Json::array({uuid(1).string()}));
        json[key] = std::move(value);
        return json.dump();
    };
    // The 2049-record and 501-id cases are one past the limits that LimitsThemselvesAreValid
    // accepts. Their totals are raised so that only the limit is broken. In the words case, two
    // 6-word records sum to 12, which is more than the total of 10.
    const std::pair<const char*, std::string> cases[] = {
        {"schema version 2", edited("schemaVersion", 2)},
        {"stored unreadable coverage", edited("coverage", "ledgerUnreadable")},
        {"unknown coverage", edited("coverage", "partial")},
        {"2049 records", ledgerJson(10'000'000, 3000, "complete", manyRecords, Json::array()).dump()},
        {"501 ids", ledgerJson(0, 3000, "complete", Json::array(), manyIds).dump()},
        {"duplicate processed id", edited("processedTranscriptIDs", Json::array({uuid(1).string(), uuid(1).string()}))},
        {"duplicate record id", edited("recentRecords", Json::array({rec(1), rec(1)}))},
        {"fewer transcripts than records", edited("recentRecords", Json::array({rec(1), rec(2), rec(3)}))},
        {"fewer transcripts than ids",
         edited("processedTranscriptIDs", Json::array({uuid(1).string(), uuid(2).string(), uuid(3).string()}))},
        {"fewer words than the records", edited("recentRecords", Json::array({rec(1, 6), rec(2, 6)}))},
        {"negative word total", edited("lifetimeWordTotal", -1)},
        {"negative transcript count", edited("lifetimeTranscriptCount", -1)},
        {"negative record words", edited("recentRecords", Json::array({rec(1, -1)}))},
        {"record sum overflows",
         edited("recentRecords", Json::array({rec(1, std::numeric_limits<std::int64_t>::max()), rec(2, 1)}))},
        {"missing key", [&] { auto j = Json::parse(edited("schemaVersion", 1)); j.erase("coverage"); return j.dump(); }()},
        {"wrong type", edited("lifetimeWordTotal", "10")},
        {"fractional total", edited("lifetimeWordTotal", 10.5)},
        {"malformed id", edited("processedTranscriptIDs", Json::array({"not-an-id"}))},
        {"record without date",
         edited("recentRecords", Json::array({Json{{"transcriptID", uuid(1).string()}, {"wordCount", 1}}}))},
        {"not JSON", "{\"schemaVersion\":1,"},
        {"empty file", ""},
    };
    // Each case overwrites the same ledger path and builds a new store from it.
    for (const auto& [name, contents] : cases) {
        writeLedger(contents);
        auto store = makeStore(history(3, 60));
        EXPECT_EQ(store->coverage(), WordUsageCoverage::ledgerUnreadable) << name;
        EXPECT_FALSE(store->mayPersist()) << name;
        EXPECT_EQ(store->lifetimeTranscripts(), 3) << name;
        EXPECT_EQ(store->lifetimeWords(), 30) << name;
        auto retained = history(3, 60);
        // Ids 100..104 at now+n are each put at the front, keeping the history newest first as
        // record() receives it.
        for (unsigned n = 0; n < 5; ++n) {
            const auto next = entry(100 + n, now.adding(n), 7);
            retained.insert(retained.begin(), next);
            store->record(next, retained);
        }
        // 3 backfilled plus 5 recorded.
        EXPECT_EQ(store->lifetimeTranscripts(), 8) << name;
        EXPECT_EQ(readAll(ledger), contents) << name;
        // Only the ledger is in the folder, so a rejected store leaves no temporary or backup file
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(ledger.parent_path()), fs::directory_iterator{}), 1) << name;
    }
}

// Exactly 2048 records (one second apart, all inside the window) and 500 ids are accepted.
TEST_F(WordUsageStoreTest, LimitsThemselvesAreValid) {
    Json records = Json::array();
    for (unsigned i = 0; i < 2048; ++i) records.push_back(recordJson(i + 1, now.adding(-1.0 * i), 1));
    Json processed = Json::array();
    for (unsigned i = 0; i < 500; ++i) processed.push_back(uuid(i + 1).string());
    const auto contents = ledgerJson(2048, 2048, "beginsWithRetainedHistory", records, processed).dump();
    writeLedger(contents);
    auto store = makeStore();
    EXPECT_TRUE(store->mayPersist());
    EXPECT_EQ(store->coverage(), WordUsageCoverage::beginsWithRetainedHistory);
    EXPECT_EQ(store->recentRecords().size(), 2048u);
    // The history holds none of the processed transcripts, so reconciliation empties the ids.
    EXPECT_TRUE(store->processedTranscriptIDs().empty());
    // Emptying the ids changes the ledger, so it is rewritten at start-up.
    EXPECT_NE(readAll(ledger), contents);
}

// The ledger is valid, its record is inside the window, and the history matches its one id, so
// nothing changes and the file stays byte-identical.
TEST_F(WordUsageStoreTest, ValidLedgerWithinItsWindowIsNotRewritten) {
    const auto contents =
        ledgerJson(50, 4, "complete", Json::array({recordJson(1, now.adding(-day), 5)}), Json::array({uuid(1).string()})).dump();
    writeLedger(contents);
    auto store = makeStore({entry(1, now.adding(-day), 5)});
    // Totals come from the stored fields, not from the records: the one record holds 5 words, the
    // total says 50.
    EXPECT_EQ(store->lifetimeWords(), 50);
    EXPECT_EQ(store->lifetimeTranscripts(), 4);
    EXPECT_EQ(readAll(ledger), contents);
}

TEST_F(WordUsageStoreTest, OldRecordsAreDroppedAtStartUp) {
    writeLedger(ledgerJson(20, 2, "complete",
                           Json::array({recordJson(1, now.adding(-17 * day), 10), recordJson(2, now.adding(-16 * day), 10)}),
                           Json::array())
                    .dump());
    auto store = makeStore();
    ASSERT_EQ(store->recentRecords().size(), 1u);
    // The cutoff is inclusive: a record 16 days old stays and one 17 days old goes. Dropping it
    // leaves the lifetime total of 20 unchanged.
    EXPECT_EQ(store->recentRecords()[0].transcriptID, uuid(2));  // exactly 16 days old stays
    EXPECT_EQ(store->lifetimeWords(), 20);
    EXPECT_EQ(Json::parse(readAll(ledger))["recentRecords"].size(), 1u);
}

TEST_F(WordUsageStoreTest, FutureRecordMovesTheReferenceMoment) {
    const Date future = now.adding(10 * day);
    writeLedger(ledgerJson(30, 3, "complete",
                           Json::array({recordJson(1, now.adding(-10 * day), 10), recordJson(2, now.adding(-5 * day), 10),
                                        recordJson(3, future, 10)}),
                           Json::array())
                    .dump());
    auto store = makeStore();
    // The window is measured from the newest record when it is later than `now`. From now+10d, the
    // -10d record is 20 days older and is dropped, while the -5d one is 15 days older and stays.
    EXPECT_EQ(store->recentRecords().size(), 2u);  // 20 days before the future record is too old
    EXPECT_EQ(store->recentRecords().front().transcriptID, uuid(2));
}

TEST_F(WordUsageStoreTest, RecordsOfTheSameMomentAreOrderedByIdText) {
    auto store = makeStore();
    const Date same = now.adding(-60);
    std::vector<TranscriptEntry> retained;
    // Recorded in the order B, A, C, all at one moment. The store sorts by date and then by the
    // text of the id.
    for (unsigned id : {0xB, 0xA, 0xC}) {
        const auto next = entry(id, same, 1);
        retained.insert(retained.begin(), next);
        store->record(next, retained);
    }
    EXPECT_EQ(store->recentRecords()[0].transcriptID, uuid(0xA));
    EXPECT_EQ(store->recentRecords()[1].transcriptID, uuid(0xB));
    EXPECT_EQ(store->recentRecords()[2].transcriptID, uuid(0xC));

}

TEST_F(WordUsageStoreTest, CompactionKeepsTheNewest2048Records) {
    Json records = Json::array();
    // Ids 1..2048 run from an hour ago up to now, one second apart and oldest first.
    for (unsigned i = 0; i < 2048; ++i) records.push_back(recordJson(i + 1, now.adding(-3600.0 + i), 1));
    writeLedger(ledgerJson(2048, 2048, "complete", records, Json::array()).dump());
    auto store = makeStore();
    // Each new record at the limit pushes out the oldest one, so ids 1 and 2 go and id 3 becomes
    // the front.
    store->record(entry(5000, now, 1), {});
    store->record(entry(5001, now, 1), {});
    ASSERT_EQ(store->recentRecords().size(), 2048u);
    EXPECT_EQ(store->recentRecords().front().transcriptID, uuid(3));
    EXPECT_EQ(store->recentRecords().back().transcriptID, uuid(5001));
    // Compaction trims the records only; the lifetime count still grows to 2050.
    EXPECT_EQ(store->lifetimeTranscripts(), 2050);
    EXPECT_EQ(Json::parse(readAll(ledger))["recentRecords"].size(), 2048u);
}

TEST_F(WordUsageStoreTest, SameTranscriptCountsOnce) {
    auto store = makeStore();
    int notifications = 0;
    // Counts willChange callbacks. Recording an id that was already processed must not fire one.
    auto subscription = store->subscribeWillChange([&] { ++notifications; });
    const auto first = entry(1, now, 6);
    store->record(first, {first});
    store->record(first, {first});
    EXPECT_EQ(store->lifetimeWords(), 6);
    EXPECT_EQ(store->lifetimeTranscripts(), 1);
    EXPECT_EQ(store->recentRecords().size(), 1u);
    EXPECT_EQ(notifications, 1);
}

TEST_F(WordUsageStoreTest, DeletedTranscriptsLeaveTheIdsButNotTheTotals) {
    const auto a = entry(1, now.adding(-120), 4);
    const auto b = entry(2, now.adding(-60), 5);
    // `a` (4 words) and `b` (5 words) are backfilled and the ledger is written at start-up.
    auto store = makeStore({b, a});
    const auto afterStart = readAll(ledger);
    // The history deletes `a`; nothing changes until the next recording.
    const auto c = entry(3, now, 6);
    store->record(c, {c, b});
    // The ids are reconciled to those still in the history, while totals (4+5+6) and recent
    // records keep `a`.
    EXPECT_EQ(store->processedTranscriptIDs(), ids({2, 3}));
    EXPECT_EQ(store->lifetimeWords(), 15);
    EXPECT_EQ(store->recentRecords().size(), 3u);
    EXPECT_NE(readAll(ledger), afterStart);

    // At the next start-up the history without `b` is reconciled and saved.
    auto restarted = makeStore({c});
    EXPECT_EQ(restarted->processedTranscriptIDs(), ids({3}));
    EXPECT_EQ(restarted->lifetimeWords(), 15);
    EXPECT_EQ(Json::parse(readAll(ledger))["processedTranscriptIDs"].size(), 1u);
}

TEST_F(WordUsageStoreTest, HistoryHoldingAnIdTwiceKeepsTheLedgerLoadable) {
    const auto a = entry(1, now.adding(-60), 4);
    const auto b = entry(2, now, 5);
    const std::vector<TranscriptEntry> retained{b, a, a};
    auto store = makeStore(retained);
    // The repeated `a` is stored once. A ledger with a duplicate id would be rejected, as the
    // "duplicate processed id" case shows.
    EXPECT_EQ(store->processedTranscriptIDs(), ids({1, 2}));

    auto restarted = makeStore(retained);
    EXPECT_TRUE(restarted->mayPersist());
    EXPECT_EQ(restarted->coverage(), WordUsageCoverage::beginsWithRetainedHistory);
    EXPECT_EQ(restarted->lifetimeTranscripts(), 2);
}

TEST_F(WordUsageStoreTest, RecordingANewlyCountedTranscriptReconcilesWithTheHistory) {
    auto store = makeStore();
    const auto a = entry(1, now, 1);
    store->record(a, {a});
    // Recording `a` again with a history that lost it: no count, but the id list changes and is saved.
    store->record(a, {});
    // The lifetime count stays 1; losing the id from the history does not undo an earlier count.
    EXPECT_TRUE(store->processedTranscriptIDs().empty());
    EXPECT_TRUE(Json::parse(readAll(ledger))["processedTranscriptIDs"].empty());
    EXPECT_EQ(store->lifetimeTranscripts(), 1);
}

TEST_F(WordUsageStoreTest, OverflowingEntriesAreNotCounted) {
    auto store = makeStore();
    const auto huge = entry(1, now, std::numeric_limits<std::int64_t>::max());
    store->record(huge, {huge});
    const auto more = entry(2, now, 1);
    // Adding 1 word to the maximum total would overflow, so the second entry is skipped entirely:
    // no words, no transcript and no id.
    store->record(more, {more, huge});
    EXPECT_EQ(store->lifetimeWords(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(store->lifetimeTranscripts(), 1);
    EXPECT_EQ(store->processedTranscriptIDs(), ids({1}));
}

TEST_F(WordUsageStoreTest, NonFiniteDatesNeverReachTheFile) {
    auto store = makeStore();
    const auto odd = entry(1, Date{std::numeric_limits<double>::quiet_NaN()}, 2);
    store->record(odd, {odd});
    EXPECT_EQ(store->lifetimeWords(), 2);
    // The ledger written after a NaN-dated record still loads as persistable, so the NaN was not
    // kept in a form the loader rejects.
    auto reloaded = makeStore({odd});
    EXPECT_TRUE(reloaded->mayPersist());
    EXPECT_EQ(reloaded->lifetimeWords(), 2);
}

TEST_F(WordUsageStoreTest, FailedWritesAreRetriedLater) {
    // "blocker" is a regular file, so the ledger's parent folder cannot be created under it and
    // the write fails.
    writeAll(folder / "blocker", "x");
    WordUsageStore store(folder / "blocker" / "word-usage.json", legacy, {}, [this] { return now; });
    const auto a = entry(1, now, 3);
    store.record(a, {a});
    EXPECT_EQ(store.lifetimeWords(), 3);
    // A failed write keeps the in-memory totals and still allows later writes, unlike a rejected
    // ledger.
    EXPECT_TRUE(store.mayPersist());
}

TEST_F(WordUsageStoreTest, DefaultLocationsAreTheApplicationFolder) {
    platform::foundation::ScopedEnvironment data("XDG_DATA_HOME", folder.path().string());
    fs::create_directories(folder / "Quenly");
    writeAll(folder / "Quenly" / "token-usage.json", "");
    // With no paths given, both files are found under XDG_DATA_HOME/Quenly. An empty legacy file
    // still counts as present.
    WordUsageStore store(std::nullopt, std::nullopt, {});
    EXPECT_EQ(store.coverage(), WordUsageCoverage::beginsWithRetainedHistory);
    EXPECT_TRUE(fs::exists(folder / "Quenly" / "word-usage.json"));
}
