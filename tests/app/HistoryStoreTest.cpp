/*
 * Tests the on-disk transcript history in a temporary folder: the store loads the JSON array
 * newest first, trims it to its maximum, recounts bad word counts and rewrites the file only when
 * loading changed something. Adds and deletes save the whole list and notify subscribers;
 * addDurably saves before publishing and reports failure without changing the list. An unreadable
 * file loads as empty and is moved aside under a new name at the first save, and a failed save
 * after a deletion is logged without the transcript text.
 */
#include "app/HistoryStore.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace quenly;
using namespace quenly::testing;
namespace fs = std::filesystem;

namespace {

// Ids count up from firstId while dates count down from 1000, so the list is already newest first,
// as the file stores it.
std::vector<TranscriptEntry> entries(unsigned count, unsigned firstId = 1) {
    std::vector<TranscriptEntry> list;
    for (unsigned i = 0; i < count; ++i) list.push_back(entry(firstId + i, Date{1000.0 - i}));
    return list;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    fs::path file = folder / "Quenly" / "history.json";

    void writeHistory(const std::string& json) {
        fs::create_directories(file.parent_path());
        writeAll(file, json);
    }
    // Files moved aside sit next to the history file with names starting history.json.unreadable-.
    std::vector<fs::path> setAsideFiles() const {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(file.parent_path()))
            if (item.path().filename().string().starts_with("history.json.unreadable-")) found.push_back(item.path());
        return found;
    }
};

}  // namespace

TEST_F(HistoryStoreTest, StartsEmptyWithoutAFileAndCreatesItOnFirstAdd) {
    HistoryStore store(file, 500);
    EXPECT_TRUE(store.entries().empty());
    EXPECT_FALSE(store.lastTranscript());
    // Nothing touches the disk until the first add, not even the folder.
    EXPECT_FALSE(fs::exists(file.parent_path()));

    const auto first = entry(1, Date{786000000});
    store.add(first);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(readAll(file), "[" + first.encoded() + "]");
    EXPECT_EQ(store.lastTranscript(), first);
    struct stat info {};
    stat(file.c_str(), &info);
    // The file is readable only by its owner, and the folder is likewise private.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    stat(file.parent_path().c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(HistoryStoreTest, FileIsNewestFirstAndReloads) {
    {
        HistoryStore store(file, 500);
        store.add(entry(1, Date{10}));
        store.add(entry(2, Date{20}));
        EXPECT_EQ(store.lastTranscript()->id, uuid(2));
    }
    const auto json = nlohmann::json::parse(readAll(file));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["id"], uuid(2).string());
    EXPECT_EQ(json[1]["createdAt"], 10.0);
    HistoryStore reloaded(file, 500);
    EXPECT_EQ(reloaded.entries(), (std::vector<TranscriptEntry>{entry(2, Date{20}), entry(1, Date{10})}));
}

TEST_F(HistoryStoreTest, StartUpRewritesOnlyWhenNeeded) {
    struct Case {
        const char* name;
        std::string json;
        std::int64_t maximum;
        bool rewritten;
        std::size_t loaded;
    };
    const auto full = entries(3);
    const std::string valid = TranscriptEntry::encodeList(full);
    // nullptr drops the second entry's wordCount; any other text replaces it with that JSON value.
    // Keeping key order changes only that field.
    auto withWordCount = [&](const char* replacement) {
        auto json = nlohmann::ordered_json::parse(valid);
        if (replacement == nullptr)
            json[1].erase("wordCount");
        else
            json[1]["wordCount"] = nlohmann::ordered_json::parse(replacement);
        return json.dump();
    };
    const Case cases[] = {
        {"valid and within the bound", valid, 500, false, 3},
        {"exactly at the bound", valid, 3, false, 3},
        {"over the bound", valid, 2, true, 2},
        {"word count missing", withWordCount(nullptr), 500, true, 3},
        {"word count null", withWordCount("null"), 500, true, 3},
        {"word count negative", withWordCount("-2"), 500, true, 3},
        {"empty array", "[]", 500, false, 0},
    };
    for (const auto& c : cases) {
        writeHistory(c.json);
        HistoryStore store(file, c.maximum);
        EXPECT_EQ(store.entries().size(), c.loaded) << c.name;
        // Rewriting is detected by the file's bytes differing from what was written.
        const bool rewritten = readAll(file) != c.json;
        EXPECT_EQ(rewritten, c.rewritten) << c.name;
        if (c.rewritten) {
            EXPECT_EQ(readAll(file), TranscriptEntry::encodeList(store.entries())) << c.name;
        }
    }
}

TEST_F(HistoryStoreTest, SixHundredEntriesAreTrimmedToTheNewestFiveHundred) {
    // Of 600 newest-first entries, the first 500, all[0] to all[499], are kept and the file is cut
    // to match.
    const auto all = entries(600);
    writeHistory(TranscriptEntry::encodeList(all));
    HistoryStore store(file, 500);
    ASSERT_EQ(store.entries().size(), 500u);
    EXPECT_EQ(store.entries().front(), all.front());
    EXPECT_EQ(store.entries().back(), all[499]);
    EXPECT_EQ(nlohmann::json::parse(readAll(file)).size(), 500u);
}

TEST_F(HistoryStoreTest, RecountedWordCountsAreWrittenBack) {
    // The entry is encoded with a count of 3 and then the field is removed, so the loaded 4 must
    // come from recounting the text.
    auto json = nlohmann::ordered_json::parse(TranscriptEntry::encodeList({entry(1, Date{5}, 3, "four little words here")}));
    json[0].erase("wordCount");
    writeHistory(json.dump());
    HistoryStore store(file, 500);
    EXPECT_EQ(store.entries()[0].wordCount, 4);
    EXPECT_EQ(nlohmann::json::parse(readAll(file))[0]["wordCount"], 4);
}

TEST_F(HistoryStoreTest, AddToAFullHistoryDropsTheOldest) {
    writeHistory(TranscriptEntry::encodeList(entries(500)));
    HistoryStore store(file, 500);
    const auto newest = entry(9999, Date{5000});
    // With 500 kept, adding one drops the oldest, id 500, leaving id 499 last.
    store.add(newest);
    ASSERT_EQ(store.entries().size(), 500u);
    EXPECT_EQ(store.entries().front(), newest);
    EXPECT_EQ(store.entries().back().id, uuid(499));
    EXPECT_EQ(nlohmann::json::parse(readAll(file)).size(), 500u);
}

TEST_F(HistoryStoreTest, ZeroMaximumKeepsNothing) {
    // With a maximum of 0 every add leaves the list empty, yet addDurably still reports success
    // and the file holds an empty array.
    HistoryStore store(file, 0);
    store.add(entry(1, Date{1}));
    EXPECT_TRUE(store.addDurably(entry(2, Date{2})));
    EXPECT_TRUE(store.entries().empty());
    EXPECT_EQ(readAll(file), "[]");
}

TEST_F(HistoryStoreTest, DeleteRemovesEveryMatchAndAlwaysSaves) {
    HistoryStore store(file, 500);
    store.add(entry(1, Date{1}));
    store.add(entry(7, Date{2}));
    store.add(entry(1, Date{3}));
    int notifications = 0;
    auto subscription = store.subscribeEntries([&](const auto&) { ++notifications; });

    // Both entries with id 1 go, not just the first found.
    store.deleteEntry(uuid(1));
    EXPECT_EQ(store.entries(), (std::vector<TranscriptEntry>{entry(7, Date{2})}));
    EXPECT_EQ(readAll(file), TranscriptEntry::encodeList(store.entries()));

    fs::remove(file);
    // Deleting an absent id still saves, recreating the removed file, and still notifies: two
    // notifications for two deletions.
    store.deleteEntry(uuid(42));
    EXPECT_EQ(store.entries().size(), 1u);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(notifications, 2);
}

TEST_F(HistoryStoreTest, AddDurablyReportsFailedSavesAndKeepsTheList) {
    // Tests run as root, so paths that cannot be a folder or a file stand in for refused writes.
    writeAll(folder / "blocker", "a file where the folder should be");
    // A file where the folder should be means this store can never create its folder.
    HistoryStore noFolder(folder / "blocker" / "history.json", 500);
    HistoryStore noFile(file, 500);
    noFile.add(entry(1, Date{1}));
    fs::remove(file);
    // After one good save the file's path becomes a folder, so later writes of the file fail.
    fs::create_directory(file);
    writeAll(file / "keep", "x");

    for (HistoryStore* store : {&noFolder, &noFile}) {
        const auto before = store->entries();
        int notifications = 0;
        auto subscription = store->subscribeEntries([&](const auto&) { ++notifications; });
        EXPECT_FALSE(store->addDurably(entry(2, Date{2})));
        EXPECT_EQ(store->entries(), before);
        // A failed durable add changes nothing that subscribers or readers can see.
        EXPECT_EQ(notifications, 0);

        store->add(entry(3, Date{3}));  // a failed plain add keeps the new list
        EXPECT_EQ(store->entries().front().id, uuid(3));
    }
    // The failed saves left the folder in the file's place and its contents untouched.
    EXPECT_EQ(readAll(file / "keep"), "x");
}

TEST_F(HistoryStoreTest, AddDurablyPublishesAfterTheWrite) {
    HistoryStore store(file, 500);
    bool fileExistedAtNotification = false;
    // Records whether the file exists at the moment subscribers are told, proving the write came
    // first.
    auto subscription = store.subscribeEntries([&](const auto&) { fileExistedAtNotification = fs::exists(file); });
    EXPECT_TRUE(store.addDurably(entry(1, Date{1})));
    EXPECT_TRUE(fileExistedAtNotification);
    EXPECT_EQ(store.entries().size(), 1u);
}

TEST_F(HistoryStoreTest, UnreadableFileIsSetAsideBeforeTheFirstSave) {
    // Not JSON, a bad id, a missing id, an object instead of an array, and one good entry followed
    // by an incomplete one: any broken entry makes the whole file unreadable.
    const std::string cases[] = {
        "not json at all",
        R"([{"id":"nope","createdAt":1,"text":"a","audioDuration":1,"transcriptionDuration":1}])",
        R"([{"createdAt":1,"text":"a","audioDuration":1,"transcriptionDuration":1}])",
        R"({"entries":[]})",
        "[" + entry(1, Date{1}).encoded() + R"(,{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}])",
    };
    for (const auto& broken : cases) {
        fs::remove_all(file.parent_path());
        writeHistory(broken);
        HistoryStore store(file, 500);
        EXPECT_TRUE(store.entries().empty()) << broken;
        EXPECT_EQ(readAll(file), broken) << "nothing is written at start-up";

        store.add(entry(2, Date{2}));
        const auto aside = setAsideFiles();
        ASSERT_EQ(aside.size(), 1u) << broken;
        EXPECT_EQ(readAll(aside[0]), broken);
        EXPECT_EQ(readAll(file), TranscriptEntry::encodeList(store.entries()));

        store.add(entry(3, Date{3}));
        EXPECT_EQ(setAsideFiles().size(), 1u) << "only the unreadable file is set aside";
    }
}

TEST_F(HistoryStoreTest, SettingAsideNeverReplacesAnEarlierSetAsideFile) {
    // Each round loads a different broken file and saves once, so each sets one file aside.
    for (const char* broken : {"first broken", "second broken"}) {
        writeHistory(broken);
        HistoryStore store(file, 500);
        store.add(entry(1, Date{1}));
    }
    std::vector<std::string> contents;
    for (const auto& path : setAsideFiles()) contents.push_back(readAll(path));
    // Directory order is unspecified, so contents are sorted before comparing.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first broken", "second broken"}));
}

TEST_F(HistoryStoreTest, DefaultLocationIsTheApplicationFolder) {
    // The default path is the application's folder under XDG_DATA_HOME.
    platform::foundation::ScopedEnvironment data("XDG_DATA_HOME", folder.path().string());
    HistoryStore store(std::nullopt, 500);
    EXPECT_EQ(store.fileURL(), folder / "Quenly" / "history.json");
    EXPECT_EQ(store.maximumEntries(), 500);
}

TEST_F(HistoryStoreTest, AFailedRewriteAfterADeletionIsLoggedWithoutTextAndTheEntryStaysOut) {
    HistoryStore store(file, 500);
    for (const auto& item : entries(2)) store.add(item);
    // A file where the folder should be: the rewrite cannot happen.
    fs::remove_all(file.parent_path());
    writeAll(file.parent_path(), "in the way");
    std::vector<platform::log::LogEntry> log;
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& line) { log.push_back(line); });
    // The deleted entry is captured before deleting so its id and text can be checked afterwards.
    const auto deleted = store.entries().front();
    store.deleteEntry(deleted.id);
    platform::log::SystemLog::setCapture(nullptr);
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].type, platform::log::LogType::error);
    EXPECT_NE(log[0].message.find(file.string()), std::string::npos);
    // The error names the file path but never includes the transcript text.
    EXPECT_EQ(log[0].message.find(deleted.text), std::string::npos);
    fs::remove(file.parent_path());
    // Once the obstacle is gone, the next add saves the in-memory list, which still lacks the
    // deleted entry.
    store.add(entry(9, Date{2000}));
    HistoryStore reloaded(file, 500);
    for (const auto& kept : reloaded.entries()) EXPECT_NE(kept.id, deleted.id);
    EXPECT_EQ(reloaded.entries().size(), 2U);
}
