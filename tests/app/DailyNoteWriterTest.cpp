/*
 * Tests DailyNoteWriter, which writes a day's snapshot on a thread pool and answers, through a
 * task, whether the given revision was written. An injected action sends writes to an in-memory
 * Disk that records their order, can fail one chosen revision and can hold one file's writes on a
 * latch. A revision is written only if it is above zero and above the day's newest revision
 * written so far, and a failed write leaves that mark as it was. Days do not wait on one another,
 * and the default action creates private folders and a private file.
 */
#include "app/DailyNoteWriter.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <system_error>

using namespace quenly;
using namespace quenly::testing;
using platform::runtime::ManualExecutor;
using platform::runtime::spawn;
using platform::runtime::TaskHandle;
using platform::runtime::ThreadPool;

namespace {

// The title carries the revision, so that the bytes tell which version was written.
DailyNoteSnapshot version(const std::string& day, std::int64_t revision) {
    // Schema and date are fixed, so only the title differs between versions.
    return {2, {day, Date{0}, "r" + std::to_string(revision), {}}};
}

class Disk {
public:
    void write(std::string_view bytes, const std::filesystem::path& file) {
        // Decoding first means every byte string the writer hands over must be a valid snapshot,
        // or the test throws.
        const auto snapshot = DailyNoteSnapshot::decoded(bytes);
        // Only slow.json waits, and it waits before taking the lock, so writes of other files go
        // on meanwhile.
        if (file.filename() == "slow.json") slow.wait();
        std::lock_guard lock(mutex_);
        // A write whose title matches failing throws no_space_on_device and records nothing.
        if (failing == *snapshot.document.title) throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
        files[file.filename().string()] = *snapshot.document.title;
        writes.push_back(*snapshot.document.title);
    }
    std::string failing;
    std::latch slow{1};  // holds writes of "slow.json"
    std::map<std::string, std::string> files;
    std::vector<std::string> writes;

private:
    std::mutex mutex_;
};

struct Step {
    std::int64_t revision;
    std::optional<bool> answer;  // none: fails
};

}  // namespace

class DailyNoteWriterTest : public ::testing::Test {
protected:
    // Each call spawns the task at once, so several calls in a row hand over revisions before any
    // of them finishes.
    TaskHandle<bool> write(const std::string& day, std::int64_t revision) {
        return spawn(executor, writer.write(version(day, revision), "/notes/" + day + ".json", day, revision));
    }
    // Runs the executor until the task ends. A system_error becomes nullopt, so a failing step
    // compares equal to Step's empty answer.
    std::optional<bool> answer(const TaskHandle<bool>& handle) {
        executor.runUntil([&] { return handle.isFinished(); });
        try {
            return handle.result();
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }

    ManualExecutor executor;
    ThreadPool pool{3};
    Disk disk;
    // The writer reaches the Disk through this lambda. With three pool threads, writes of
    // different files can run at the same time.
    DailyNoteWriter writer{executor, pool, [this](std::string_view bytes, const std::filesystem::path& file) {
                               disk.write(bytes, file);
                           }};
};

TEST_F(DailyNoteWriterTest, RevisionsOfOneDay) {
    // Each row's steps are all handed over before any answer is awaited. In "2 before 1", revision
    // 1 is refused because 2 was already written; in "failed revision is not newest", 1 is still
    // written after 2 fails.
    const struct {
        const char* name;
        std::vector<Step> steps;  // handed over together, in this order
        std::string failing;
        std::vector<std::string> writes;
    } cases[] = {
        {"in order", {{1, true}, {2, true}, {3, true}}, "", {"r1", "r2", "r3"}},
        {"2 before 1", {{2, true}, {1, false}}, "", {"r2"}},
        {"0 and negative", {{0, false}, {-4, false}}, "", {}},
        {"same revision twice", {{1, true}, {1, false}}, "", {"r1"}},
        {"2 fails, 3 is written", {{1, true}, {2, std::nullopt}, {3, true}}, "r2", {"r1", "r3"}},
        {"failed revision is not newest", {{2, std::nullopt}, {1, true}}, "r2", {"r1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The Disk is reset for each case and each case uses its own day, so no revision mark
        // carries over from an earlier case.
        disk.failing = c.failing;
        disk.writes.clear();
        disk.files.clear();
        const std::string day = std::string("day ") + c.name;
        std::vector<TaskHandle<bool>> handles;
        for (const auto& step : c.steps) handles.push_back(write(day, step.revision));
        for (std::size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(answer(handles[i]), c.steps[i].answer) << i;
        EXPECT_EQ(disk.writes, c.writes);
        if (!c.writes.empty()) {
            // The day's file holds the last successful write.
            EXPECT_EQ(disk.files[day + ".json"], c.writes.back());
        }
    }
}

TEST_F(DailyNoteWriterTest, LaterHandOffAfterTheChainEndedStillCompares) {
    // Each write finishes before the next is handed over, so revision 2 is refused against the 3
    // written by an earlier, finished write.
    EXPECT_EQ(answer(write("d", 3)), true);
    EXPECT_EQ(answer(write("d", 2)), false);
    EXPECT_EQ(answer(write("d", 4)), true);
    EXPECT_EQ(disk.writes, (std::vector<std::string>{"r3", "r4"}));
}

TEST_F(DailyNoteWriterTest, SlowDayDoesNotDelayAnotherDay) {
    // Revision 1 of slow blocks on the latch, and revision 2 of the same day must wait behind it,
    // while the other day's write is free to finish.
    const auto slow = write("slow", 1);
    const auto slowAgain = write("slow", 2);
    const auto other = write("other", 1);
    EXPECT_EQ(answer(other), true);
    EXPECT_FALSE(slow.isFinished());
    EXPECT_EQ(disk.writes, std::vector<std::string>{"r1"});
    // Opening the latch lets revision 1 finish. Revision 2 is still written, being above 1, so the
    // file ends with r2.
    disk.slow.count_down();
    EXPECT_EQ(answer(slow), true);
    EXPECT_EQ(answer(slowAgain), true);
    EXPECT_EQ(disk.files["slow.json"], "r2");
}

TEST_F(DailyNoteWriterTest, DefaultActionCreatesPrivateFoldersAndFile) {
    TemporaryFolder temp;
    // Without an action the writer writes to the real file system.
    DailyNoteWriter writer(executor, pool);
    const auto file = temp / "daily-notes/2025/03/2025-03-07.json";
    const auto snapshot = version("2025-03-07", 1);
    const auto handle = spawn(executor, writer.write(snapshot, file, "2025-03-07", 1));
    executor.runUntil([&] { return handle.isFinished(); });
    EXPECT_TRUE(handle.result());
    EXPECT_EQ(readAll(file), snapshot.encoded());
    struct stat info {};
    for (const auto& folder : {temp / "daily-notes", temp / "daily-notes/2025", temp / "daily-notes/2025/03"}) {
        ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
        // Only the permission bits are compared: 0700 for each folder it created and 0600 for the
        // file.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
