/*
 * Tests DailyNotesStore, which keeps one JSON document per calendar day below a folder. It appends
 * dictated transcripts to the day they were created, applies title and entry edits, and loads
 * existing files when constructed. The fixture routes the store's DailyNoteWriter through a hook
 * that counts calls, can hold writes on a latch, and can fail before writing atomically. Tasks are
 * spawned on a ManualExecutor and finished with runUntil, so a test can hold one write and watch
 * how a second operation joins it or builds on it. The last tests kill forked processes mid-save
 * and check that the next start removes only the copies the writer leaves.
 */
#include "app/DailyNotesStore.hpp"
#include "app/DailyNoteWriter.hpp"
#include "platform/foundation/TemporaryFile.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <stdexcept>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace quenly;
using namespace quenly::testing;
using platform::foundation::Calendar;
using platform::foundation::TimeZone;
using platform::runtime::ManualExecutor;
using platform::runtime::spawn;
using platform::runtime::TaskHandle;
using platform::runtime::ThreadPool;
using Kind = DailyNotesStoreError::Kind;

namespace {

// 2025-03-07 10:00 in the tests' zone (UTC+1).
const Date morning = utc(2025, 3, 7, 9);
// A day's file sits at year/month/id.json below the folder.
const std::string today = "2025-03-07";
const std::string todayFile = "2025/03/2025-03-07.json";

// extra goes after the date and needs its own leading comma; schema lets callers write version 1
// or unreadable versions.
std::string dayFile(const std::string& day, const std::string& entries = "", const std::string& extra = "",
                    int schema = 2) {
    return R"({"schemaVersion":)" + std::to_string(schema) + R"(,"document":{"id":")" + day +
           R"(","date":762994800)" + extra + R"(,"entries":[)" + entries + "]}}";
}

// createdAt passes through std::to_string, which prints six decimals. The text is inserted
// unescaped, so callers pass plain words.
std::string entryJson(unsigned id, unsigned transcript, const std::string& text, double createdAt) {
    return R"({"id":")" + uuid(id).string() + R"(","createdAt":)" + std::to_string(createdAt) + R"(,"text":")" +
           text + R"(","transcriptID":")" + uuid(transcript).string() + R"("})";
}

std::vector<std::string> ids(const DailyNotesStore::Documents& documents) {
    std::vector<std::string> result;
    for (const auto& document : documents) result.push_back(document.id);
    return result;
}

std::vector<std::string> texts(const DailyNoteDocument& document) {
    std::vector<std::string> result;
    for (const auto& entry : document.entries) result.push_back(entry.text);
    return result;
}

}  // namespace

class DailyNotesStoreTest : public ::testing::Test {
protected:
    // Releasing in the body lets any write still held on the latch go on before the fields are
    // destroyed.
    ~DailyNotesStoreTest() override { release(); }

    // Lets held writes go on; later writes are not held.
    void release() {
        holding = false;
        // released keeps the one-count latch from being counted down a second time, which would
        // break its precondition.
        if (!released) hold.count_down();
        released = true;
    }

    // Weeks start on Monday and the zone is fixed at +3600 s. A second open destroys the current
    // store and builds a new one, which reloads the folder.
    DailyNotesStore& open(Calendar calendar = Calendar(Calendar::monday, TimeZone::fixed(3600))) {
        auto writer = std::make_shared<DailyNoteWriter>(
            executor, pool, [this](std::string_view bytes, const std::filesystem::path& file) { write(bytes, file); });
        store.emplace(executor, folder.path(), std::move(calendar), std::move(writer));
        return *store;
    }

    void write(std::string_view bytes, const std::filesystem::path& file) {
        // The count rises before holding and before failing, so held and failed attempts are
        // counted too.
        ++writes;
        if (holding) {
            executor.post([] {});  // wakes runUntil
            // This blocks the writing thread until release.
            hold.wait();
        }
        // The failure comes before the file is touched, so the previous bytes stay on disk.
        if (failing) throw std::system_error(std::make_error_code(std::errc::read_only_file_system), "write");
        DailyNoteWriter::writeAtomically(bytes, file);
    }

    TaskHandle<DailyNoteDocument> startAppend(std::string text, Date createdAt, unsigned transcript) {
        return spawn(executor, store->append(std::move(text), createdAt, uuid(transcript)));
    }
    TaskHandle<DailyNoteDocument> startApply(DailyNoteEdit edit, std::string day = today) {
        return spawn(executor, store->apply(std::move(edit), std::move(day)));
    }
    DailyNoteDocument finish(const TaskHandle<DailyNoteDocument>& handle) {
        executor.runUntil([&] { return handle.isFinished(); });
        // result rethrows whatever the task ended with.
        return handle.result();
    }
    DailyNoteDocument append(std::string text, Date createdAt = morning, unsigned transcript = 1) {
        return finish(startAppend(std::move(text), createdAt, transcript));
    }
    // The store error a task ended with; the description is checked against its case.
    Kind failure(const TaskHandle<DailyNoteDocument>& handle) {
        // A task that ends without a store error adds a test failure, and the unknownDay returned
        // then carries no meaning. An exception of another type escapes from result.
        executor.runUntil([&] { return handle.isFinished(); });
        try {
            handle.result();
        } catch (const DailyNotesStoreError& error) {
            EXPECT_STREQ(error.what(), descriptionOf(error.kind()).what());
            return error.kind();
        }
        ADD_FAILURE() << "no store error";
        return Kind::unknownDay;
    }
    static DailyNotesStoreError descriptionOf(Kind kind) {
        switch (kind) {
            case Kind::unreadableExistingFile: return DailyNotesStoreError::unreadableExistingFile();
            case Kind::emptyTranscript: return DailyNotesStoreError::emptyTranscript();
            case Kind::unknownDay: return DailyNotesStoreError::unknownDay();
            case Kind::unknownEntry: return DailyNotesStoreError::unknownEntry();
            case Kind::emptyEntry: return DailyNotesStoreError::emptyEntry();
        }
        return DailyNotesStoreError::unknownDay();
    }
    // The day's file holds exactly the published document.
    void expectFileMatches(const std::string& day, const std::string& relative) {
        // The file is compared byte for byte with a fresh schema 2 encoding of the in-memory
        // document, so disk and memory must agree exactly.
        const auto document = store->document(day);
        ASSERT_TRUE(document) << day;
        EXPECT_EQ(readAll(folder / relative), (DailyNoteSnapshot{2, *document}.encoded()));
    }

    ManualExecutor executor;
    ThreadPool pool{3};
    TemporaryFolder folder;
    std::atomic<int> writes{0};
    std::atomic<bool> failing{false};
    std::atomic<bool> holding{false};
    std::latch hold{1};
    bool released = false;
    std::optional<DailyNotesStore> store;
};

// ---- Appending ----

TEST_F(DailyNotesStoreTest, FirstDictationOfADayCreatesItsDocumentAndFolders) {
    open();
    // The surrounding spaces and the trailing CR are trimmed, and the inner CRLF becomes LF.
    const auto document = append(" Hello\r\nworld \r");
    EXPECT_EQ(document.id, today);
    EXPECT_EQ(document.date, utc(2025, 3, 6, 23));  // local midnight at UTC+1
    EXPECT_EQ(document.title, std::nullopt);
    ASSERT_EQ(document.entries.size(), 1u);
    EXPECT_EQ(document.entries[0].text, "Hello\nworld");
    EXPECT_EQ(document.entries[0].createdAt, morning);
    EXPECT_EQ(document.entries[0].transcriptID, uuid(1));
    EXPECT_EQ(store->documents().value(), std::vector{document});
    // The year and month folders are created on the first append.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "2025/03"));
    expectFileMatches(today, todayFile);
    EXPECT_EQ(writes, 1);
}

TEST_F(DailyNotesStoreTest, BlankTextIsRefusedAndChangesNothing) {
    open();
    // The blank inputs include a no-break space and a line separator, so the blank check covers
    // more than ASCII whitespace.
    for (const char* text : {"", "  \r\n\t ", "\u00A0\u2028"}) EXPECT_EQ(failure(startAppend(text, morning, 1)), Kind::emptyTranscript);
    EXPECT_TRUE(store->documents().value().empty());
    EXPECT_EQ(writes, 0);
    // Refusal comes before any write, so not even the year folder is made.
    EXPECT_FALSE(std::filesystem::exists(folder / "2025"));
}

TEST_F(DailyNotesStoreTest, SameTranscriptTwiceInSequenceIsOneEntryAndOneWrite) {
    open();
    // The second append of transcript 7 returns the first document as it was. Its new text and
    // time are ignored, and there is no second write.
    const auto first = append("Hello", morning, 7);
    const auto second = append("Hello again", morning.adding(5), 7);
    EXPECT_EQ(first, second);
    EXPECT_EQ(texts(*store->document(today)), std::vector<std::string>{"Hello"});
    EXPECT_EQ(writes, 1);
}

TEST_F(DailyNotesStoreTest, SameTranscriptStartedTogetherIsOneEntryAndOneWrite) {
    open();
    // Both tasks are spawned before either runs, and they finish with equal documents, one entry
    // and one write.
    const auto first = startAppend("Hello", morning, 7);
    const auto second = startAppend("Hello", morning, 7);
    EXPECT_EQ(finish(first), finish(second));
    EXPECT_EQ(store->document(today)->entries.size(), 1u);
    EXPECT_EQ(writes, 1);
}

TEST_F(DailyNotesStoreTest, TwoTranscriptsOfOneDayStartedTogetherBothLand) {
    open();
    // The first write is held, and runUntil waits until it has begun, so the second append arrives
    // while the first is on its way to disk. The second write then carries both entries.
    holding = true;
    const auto first = startAppend("first", morning, 1);
    const auto second = startAppend("second", morning.adding(60), 2);
    executor.runUntil([&] { return writes == 1; });
    release();
    finish(first);
    const auto last = finish(second);
    EXPECT_EQ(texts(last), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(store->documents().value(), std::vector{last});
    expectFileMatches(today, todayFile);
    EXPECT_EQ(writes, 2);
}

TEST_F(DailyNotesStoreTest, DictationBelongsToTheDayOfItsCreation) {
    open();
    const Date lateEvening = utc(2025, 3, 7, 22, 59, 59);  // 23:59:59 local
    append("late", lateEvening, 1);  // appended now, long after midnight
    append("next day", lateEvening.adding(1), 2);
    // Documents are listed newest day first.
    EXPECT_EQ(ids(store->documents().value()), (std::vector<std::string>{"2025-03-08", today}));
    EXPECT_EQ(texts(*store->document(today)), std::vector<std::string>{"late"});
    expectFileMatches("2025-03-08", "2025/03/2025-03-08.json");
}

TEST_F(DailyNotesStoreTest, DaysFollowTheCalendarsZoneAcrossDaylightSaving) {
    // Central European time: +1 h, +2 h from 2025-03-30 01:00 UTC.
    open(Calendar(Calendar::monday, TimeZone([](Date date) { return date >= utc(2025, 3, 30, 1) ? 7200 : 3600; })));
    const auto summer = append("summer", utc(2025, 3, 30, 22, 30), 1);  // 00:30 on the 31st
    const auto winter = append("winter", utc(2025, 3, 29, 23, 30), 2);  // 00:30 on the 30th
    EXPECT_EQ(summer.id, "2025-03-31");
    // A day's date is its local midnight: 22:00 UTC on the 31st at +2 h, and 23:00 UTC on the 30th
    // at +1 h.
    EXPECT_EQ(summer.date, utc(2025, 3, 30, 22));
    EXPECT_EQ(winter.id, "2025-03-30");
    EXPECT_EQ(winter.date, utc(2025, 3, 29, 23));
}

TEST_F(DailyNotesStoreTest, CreationTimeThatNamesNoDayFailsBeforeAnythingIsStaged) {
    open();
    // NaN, infinity and 1e300 seconds each make the task throw invalid_argument.
    for (double seconds : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        const auto handle = startAppend("text", Date{seconds}, 1);
        executor.runUntil([&] { return handle.isFinished(); });
        EXPECT_THROW(handle.result(), std::invalid_argument);
    }
    // Nothing was written, and the successful append that follows shows transcript 1 was not
    // recorded as seen.
    EXPECT_EQ(writes, 0);
    append("text", morning, 1);  // the transcript was never recorded
    EXPECT_EQ(writes, 1);
}

TEST_F(DailyNotesStoreTest, FailedWriteLeavesDocumentsAndTheNextAppendRetries) {
    open();
    // The failed append passes on the writer's own system_error and leaves the in-memory day
    // unchanged. Retrying the same transcript then writes.
    append("kept", morning, 1);
    failing = true;
    const auto handle = startAppend("lost", morning.adding(1), 2);
    executor.runUntil([&] { return handle.isFinished(); });
    try {
        handle.result();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::read_only_file_system);  // the writer's own error
    }
    EXPECT_EQ(texts(*store->document(today)), std::vector<std::string>{"kept"});
    failing = false;
    EXPECT_EQ(texts(append("lost", morning.adding(1), 2)), (std::vector<std::string>{"kept", "lost"}));
    expectFileMatches(today, todayFile);
    // Three writes: kept, the failed attempt at lost, and the retry.
    EXPECT_EQ(writes, 3);
}

TEST_F(DailyNotesStoreTest, CallerThatStopsWaitingDoesNotStopTheWrite) {
    open();
    holding = true;
    const auto abandoned = startAppend("kept", morning, 1);
    executor.runUntil([&] { return writes == 1; });
    // Cancelling ends only this caller's wait. The held write goes on, a second append of the same
    // transcript gets the same document, and there is still a single write.
    abandoned.cancel();
    const auto joined = startAppend("kept", morning, 1);
    release();
    const auto document = finish(joined);
    // The abandoned handle still finishes with the written document.
    EXPECT_EQ(finish(abandoned), document);
    EXPECT_EQ(store->documents().value(), std::vector{document});
    EXPECT_EQ(writes, 1);
}

// ---- Loading ----

TEST_F(DailyNotesStoreTest, MissingFolderGivesNoDays) {
    // A missing folder loads no days, and file locations are still computed below it.
    store.emplace(executor, folder / "absent", Calendar(Calendar::monday, TimeZone::fixed(0)),
                  std::make_shared<DailyNoteWriter>(executor, pool));
    EXPECT_TRUE(store->documents().value().empty());
    EXPECT_EQ(store->fileURL(today), folder / "absent" / todayFile);
}

// Only day files named with .json, outside hidden folders and not reached through a symlink, are
// loaded. The hidden file, the .git folder, the .txt file, the upper-case .JSON file, the folder
// named x.json and the linked folder are all skipped.
TEST_F(DailyNotesStoreTest, LoadReadsDaysSortedAndPassesOverEverythingElse) {
    testsupport::TemporaryFolder outside;
    outside.write("2025/03/2025-03-01.json", dayFile("2025-03-01"));
    // This file is schema 1 with a null title and its entries out of time order; loading sorts
    // them as first, second.
    folder.write(todayFile, dayFile(today, entryJson(2, 12, "second", 763030000) + "," + entryJson(1, 11, "first", 763020000),
                                    R"(,"title":null)", 1));
    folder.write("2025/03/2025-03-05.json", dayFile("2025-03-05", "", R"(,"title":"Trip")"));
    folder.write(".hidden.json", dayFile(".hidden"));
    folder.write(".git/2025-03-02.json", dayFile("2025-03-02"));
    folder.write("2025/03/notes.txt", "not a day");
    folder.write("2025/03/2025-03-04.JSON", dayFile("2025-03-04"));
    std::filesystem::create_directories(folder / "x.json");
    std::filesystem::create_directory_symlink(outside.path(), folder / "linked");

    open();
    EXPECT_EQ(ids(store->documents().value()), (std::vector<std::string>{today, "2025-03-05"}));
    EXPECT_EQ(texts(*store->document(today)), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(store->document(today)->title, std::nullopt);
    EXPECT_EQ(store->document("2025-03-05")->title, "Trip");
    EXPECT_EQ(store->document("x"), std::nullopt);

    // Loaded transcripts are known: appending one again writes nothing.
    EXPECT_EQ(append("again", morning, 11).id, today);
    EXPECT_EQ(writes, 0);
}

TEST_F(DailyNotesStoreTest, UnreadableDaysAreNeverShownOrWritten) {
    // "other id" is a file at today's path whose document names another day. "one of two copies"
    // puts a broken copy elsewhere next to a valid standard copy, and that still makes the day
    // unreadable.
    const struct {
        const char* name;
        std::string relative;
        std::string bytes;
    } cases[] = {
        {"schema 3", todayFile, dayFile(today, "", "", 3)},
        {"broken JSON", todayFile, "{\"schemaVersion\":2,\"document\":"},
        {"other id", todayFile, dayFile("2025-03-08")},
        {"missing transcript id", todayFile,
         dayFile(today, R"({"id":")" + uuid(1).string() + R"(","createdAt":1,"text":"x"})")},
        {"one of two copies", "old/2025-03-07.json", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryFolder notes;
        const auto file = notes.write(c.relative, c.bytes);
        if (std::string(c.name) == "one of two copies") notes.write(todayFile, dayFile(today));
        store.emplace(executor, notes.path(), Calendar(Calendar::monday, TimeZone::fixed(3600)),
                      std::make_shared<DailyNoteWriter>(executor, pool));
        // An unreadable day is hidden, appends and edits both refuse with unreadableExistingFile,
        // and its file bytes stay as they were.
        EXPECT_EQ(store->document(today), std::nullopt);
        EXPECT_EQ(failure(startAppend("text", morning, 1)), Kind::unreadableExistingFile);
        DailyNoteEdit edit;
        edit.title = "T";
        EXPECT_EQ(failure(startApply(edit)), Kind::unreadableExistingFile);
        EXPECT_EQ(readAll(file), c.bytes);
        // The store outlives the loop's folder, so it is reset before the folder is removed.
        store.reset();
    }
}

TEST_F(DailyNotesStoreTest, IdentifierThatWouldLeaveTheFolderIsUnreadable) {
    // This name does not start with a dot, so it is read, then refused because its month segment
    // is .. and would lead outside the folder.
    folder.write("a/2025-..-x.json", dayFile("2025-..-x"));
    folder.write("a/x-.-y.json", dayFile("x-.-y"));
    folder.write("a/..-..-x.json", dayFile("..-..-x"));  // hidden by its name, so passed over
    open();
    EXPECT_TRUE(store->documents().value().empty());
    // fileURL splits the id on dashes and drops empty parts; the first part is the year folder and
    // the second the month. Any part that is . or .. throws.
    EXPECT_THROW(store->fileURL("..-..-x"), std::invalid_argument);
    EXPECT_THROW(store->fileURL("2025-.-07"), std::invalid_argument);
    EXPECT_THROW(store->fileURL(".."), std::invalid_argument);
    DailyNoteEdit edit;
    edit.title = "T";
    // A day that was found but refused reports unreadableExistingFile. The hidden one was never
    // found, so it reports unknownDay.
    EXPECT_EQ(failure(startApply(edit, "2025-..-x")), Kind::unreadableExistingFile);
    EXPECT_EQ(failure(startApply(edit, "x-.-y")), Kind::unreadableExistingFile);
    EXPECT_EQ(failure(startApply(edit, "..-..-x")), Kind::unknownDay);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readAll(folder / "a/2025-..-x.json"), dayFile("2025-..-x"));
    EXPECT_EQ(readAll(folder / "a/..-..-x.json"), dayFile("..-..-x"));
}

TEST_F(DailyNotesStoreTest, FileLocationOfOddIdentifiers) {
    open();
    EXPECT_EQ(store->fileURL(today), folder / todayFile);
    // Missing parts become unknown: notes has one part, so it maps to notes/unknown, and the empty
    // id maps to unknown/unknown. In --2025---03- the empty parts are dropped, leaving 2025 and
    // 03.
    EXPECT_EQ(store->fileURL("notes"), folder / "notes/unknown/notes.json");
    EXPECT_EQ(store->fileURL(""), folder / "unknown/unknown/.json");
    EXPECT_EQ(store->fileURL("--2025---03-"), folder / "2025/03/--2025---03-.json");
}

// A day found outside the standard place is loaded. The next append writes the standard file as
// schema 2 and leaves the imported file untouched. On the next open the standard copy wins, so the
// day appears once with both entries.
TEST_F(DailyNotesStoreTest, DayFoundElsewhereIsWrittenToTheStandardPlaceAndTheOldFileKept) {
    const auto old = dayFile(today, entryJson(1, 11, "old", 763020000), "", 1);
    folder.write("imported/2025-03-07.json", old);
    open();
    ASSERT_TRUE(store->document(today));
    append("new", morning, 2);
    EXPECT_EQ(readAll(folder / "imported/2025-03-07.json"), old);
    expectFileMatches(today, todayFile);
    EXPECT_TRUE(readAll(folder / todayFile).starts_with(R"({"schemaVersion":2,)"));
    // At the next start the standard copy is the day, shown once.
    open();
    EXPECT_EQ(ids(store->documents().value()), std::vector<std::string>{today});
    EXPECT_EQ(texts(*store->document(today)), (std::vector<std::string>{"old", "new"}));
}

TEST_F(DailyNotesStoreTest, ReadableCopiesOfADayPreferTheStandardPlaceThenPathOrder) {
    // b is written before a, yet a wins, so the choice follows path order and not write order.
    folder.write("b/2025-03-07.json", dayFile(today, entryJson(1, 11, "b", 763020000)));
    folder.write("a/2025-03-07.json", dayFile(today, entryJson(1, 11, "a", 763020000)));
    open();
    EXPECT_EQ(texts(*store->document(today)), std::vector<std::string>{"a"});
    // A copy at the standard place wins over both others, and the day still appears once.
    folder.write(todayFile, dayFile(today, entryJson(1, 11, "standard", 763020000)));
    open();
    EXPECT_EQ(texts(*store->document(today)), std::vector<std::string>{"standard"});
    EXPECT_EQ(store->documents().value().size(), 1u);
}

// ---- Edits ----

TEST_F(DailyNotesStoreTest, EditRules) {
    // Each case starts from a fresh folder with the title Trip and entries a and b. Edit titles
    // turn each CRLF, CR or LF into one space and keep surrounding spaces. An unchanged title or
    // text causes no write. An unknown entry fails the whole edit, title included.
    const auto entryA = uuid(1), entryB = uuid(2);
    const struct {
        const char* name;
        std::optional<std::string> title;
        std::map<Uuid, std::string> entryTexts;
        std::optional<Kind> error;
        std::optional<std::string> expectedTitle;
        std::vector<std::string> expectedTexts;
        int writes;
    } cases[] = {
        {"blank title removes it", " \r\n ", {}, std::nullopt, std::nullopt, {"a", "b"}, 1},
        {"line breaks become spaces", "Day\r\none\rtwo\nthree", {}, std::nullopt, "Day one two three", {"a", "b"}, 1},
        {"title spaces kept", "  Trip ", {}, std::nullopt, "  Trip ", {"a", "b"}, 1},
        {"same title", "Trip", {}, std::nullopt, "Trip", {"a", "b"}, 0},
        {"entry text with spaces kept", std::nullopt, {{entryB, " b\r\nc "}}, std::nullopt, "Trip", {"a", " b\nc "}, 1},
        {"same entry text", std::nullopt, {{entryA, "a"}}, std::nullopt, "Trip", {"a", "b"}, 0},
        {"unknown entry drops the title", "New", {{uuid(9), "x"}}, Kind::unknownEntry, "Trip", {"a", "b"}, 0},
        {"blank entry", "New", {{entryA, " \r\n"}}, Kind::emptyEntry, "Trip", {"a", "b"}, 0},
        {"nothing asked", std::nullopt, {}, std::nullopt, "Trip", {"a", "b"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryFolder notes;
        const auto bytes = dayFile(today, entryJson(1, 11, "a", 763020000) + "," + entryJson(2, 12, "b", 763030000),
                                   R"(,"title":"Trip")");
        notes.write(todayFile, bytes);
        // The count is reset per case, so only the edit's own writes are counted.
        writes = 0;
        auto writer = std::make_shared<DailyNoteWriter>(
            executor, pool, [this](std::string_view data, const std::filesystem::path& file) { write(data, file); });
        store.emplace(executor, notes.path(), Calendar(Calendar::monday, TimeZone::fixed(3600)), writer);
        const auto handle = startApply(DailyNoteEdit{c.title, c.entryTexts});
        if (c.error) {
            EXPECT_EQ(failure(handle), *c.error);
        } else {
            const auto result = finish(handle);
            EXPECT_EQ(result, *store->document(today));
        }
        const auto document = *store->document(today);
        EXPECT_EQ(document.title, c.expectedTitle);
        EXPECT_EQ(texts(document), c.expectedTexts);
        EXPECT_EQ(writes, c.writes);
        // Without a write the file keeps its exact original bytes; otherwise it is the new
        // document re-encoded.
        if (c.writes == 0) {
            EXPECT_EQ(readAll(notes / todayFile), bytes);
        } else {
            EXPECT_EQ(readAll(notes / todayFile), (DailyNoteSnapshot{2, document}.encoded()));
        }
        if (!c.expectedTitle) {
            // A removed title leaves no title key in the file.
            EXPECT_EQ(readAll(notes / todayFile).find("\"title\""), std::string::npos);
        }
        store.reset();
    }
}

TEST_F(DailyNotesStoreTest, EditOfAnUnknownDayFails) {
    open();
    DailyNoteEdit edit;
    edit.title = "T";
    EXPECT_EQ(failure(startApply(edit)), Kind::unknownDay);
    EXPECT_EQ(writes, 0);
}

// The edit is started while the append's write is held, yet it yields the entry along with its own
// title. So it builds on the staged document rather than on the empty day.
TEST_F(DailyNotesStoreTest, EditOfAStagedDayBuildsOnTheStagedVersion) {
    open();
    holding = true;
    const auto appended = startAppend("first", morning, 1);
    executor.runUntil([&] { return writes == 1; });
    DailyNoteEdit edit;
    edit.title = "Staged";
    const auto edited = startApply(edit);
    release();
    finish(appended);
    const auto document = finish(edited);
    EXPECT_EQ(document.title, "Staged");
    EXPECT_EQ(texts(document), std::vector<std::string>{"first"});
    EXPECT_EQ(store->documents().value(), std::vector{document});
    expectFileMatches(today, todayFile);
}

// ---- Copies left by saves cut short ----

namespace {

// Everything below the folder, by relative path.
std::set<std::string> treeOf(const std::filesystem::path& folder) {
    // Folders are listed along with files, relative to the given folder.
    std::set<std::string> paths;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        paths.insert(std::filesystem::relative(item.path(), folder).string());
    }
    return paths;
}

bool hasCopyOf(const std::filesystem::path& dayFile) {
    // The error code absorbs a missing folder, such as before the child has created it, and the
    // function then returns false.
    std::error_code missing;
    for (const auto& item : std::filesystem::directory_iterator(dayFile.parent_path(), missing)) {
        if (item.path().filename().string().starts_with(dayFile.filename().string() + ".tmp-")) return true;
    }
    return false;
}

// Saves the day file for ever, as the writer does for each dictation, until killed.
[[noreturn]] void saveForEver(const std::filesystem::path& file, const std::string& bytes) {
    try {
        // Any error ends the loop, and _exit leaves the forked copy without running the test
        // program's exit handlers.
        for (;;) DailyNoteWriter::writeAtomically(bytes, file);
    } catch (...) {
    }
    _exit(1);
}

}  // namespace

TEST_F(DailyNotesStoreTest, CopiesThatKilledSavesLeftAreGoneAfterTheNextStart) {
    const Calendar calendar(Calendar::monday, TimeZone::fixed(3600));
    std::vector<pid_t> killed;
    // 200 children, each saving a day one day later than the previous one.
    for (int run = 0; run < 200; ++run) {
        // Each process saves a day of its own, which no later one writes again.
        const std::string day = DailyNotesStore::dayIdentifier(morning.adding(run * 86400.0), calendar);
        // The path is built by hand as year/month/id.json, the layout the store uses.
        const auto file = folder / day.substr(0, 4) / day.substr(5, 2) / (day + ".json");
        const std::string bytes = dayFile(day, entryJson(1, 1000 + run, "note", 763020000));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) saveForEver(file, bytes);
        // Killed in the middle of a save when the test sees one; soon after starting otherwise.
        for (int polls = 0; polls < 2000 && !hasCopyOf(file); ++polls) {
            // Up to 2000 polls of 500 µs each, about one second per child.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        kill(child, SIGKILL);
        killed.push_back(child);
    }
    // Every child is reaped before counting, so no save is still running.
    for (const pid_t child : killed) waitpid(child, nullptr, 0);
    int interrupted = 0;
    for (const auto& path : treeOf(folder.path())) interrupted += path.find(".json.tmp-") != std::string::npos;
    ASSERT_GT(interrupted, 0) << "no save was cut short";

    // Opening the store is the start that must remove every copy the killed saves left.
    open(calendar);
    std::vector<std::string> left;
    for (const auto& path : treeOf(folder.path())) {
        if (path.find(".tmp-") != std::string::npos) left.push_back(path);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " copies left, among them " << left.front();
    // Every day that was saved whole is read back.
    for (const auto& document : store->documents().value()) {
        EXPECT_EQ(texts(document), std::vector<std::string>{"note"}) << document.id;
    }
}

TEST_F(DailyNotesStoreTest, OnlyTheWritersOwnLeftCopiesGoAtStart) {
    const auto todayPath = folder / todayFile;
    folder.write(todayFile, dayFile(today, entryJson(1, 11, "kept", 763020000)));
    folder.write("2025/03/2025-03-07.json.tmp-a1B2c3", "a copy a killed save left");
    // Copies that go are regular files named after a day file plus .json.tmp- and six letters or
    // digits, whether or not the day file exists.
    folder.write("2025/03/2025-03-08.json.tmp-Zz9zz9", "the first save of a day, cut short");
    const std::set<std::string> gone{"2025/03/2025-03-07.json.tmp-a1B2c3", "2025/03/2025-03-08.json.tmp-Zz9zz9"};
    // Look-alikes of other names and kinds stay.
    folder.write("2025/03/2025-03-07.json.tmp-abc", "too short");
    // The look-alikes kept: a shorter suffix, other characters, another extension, non-day names,
    // a folder and a symlink.
    folder.write("2025/03/2025-03-07.json.tmp-abc12!", "not mkstemp's letters");
    folder.write("2025/03/2025-03-07.json.bak", "another tool's copy");
    folder.write("2025/03/notes.txt.tmp-abcdef", "not a day file's");
    folder.write("2025/03/2025-03-07.jsonX.tmp-abcdef", "not a day file's");
    std::filesystem::create_directory(folder / "2025/03/2025-03-07.json.tmp-folder");
    std::filesystem::create_symlink(todayPath, folder / "2025/03/2025-03-07.json.tmp-linked");
    // A save of this process that is still running.
    const platform::foundation::TemporaryFile saving(folder / "2025/03/2025-03-09.json");
    // Someone else's file, where the test may hand one over.
    const auto foreign = folder.write("2025/03/2025-03-10.json.tmp-other1", "another user's");
    // Only root can hand the file to another owner. Otherwise the file belongs to this user and
    // its name fits the pattern, so it is expected to go.
    const bool handedOver = geteuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0;
    // The expected tree is taken after all setup, so it includes the open temporary file.
    std::set<std::string> expected = treeOf(folder.path());
    for (const auto& path : gone) expected.erase(path);
    if (!handedOver) expected.erase("2025/03/2025-03-10.json.tmp-other1");

    open();
    EXPECT_EQ(treeOf(folder.path()), expected);
    EXPECT_EQ(texts(*store->document(today)), std::vector<std::string>{"kept"});
    // The save this process still holds open survives the start.
    EXPECT_TRUE(std::filesystem::exists(saving.path()));
}
