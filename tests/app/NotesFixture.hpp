#pragma once

// The real daily-notes store over a temporary folder, whose day-file writes the test can make
// fail, hold until released or count.

#include "app/DailyNoteWriter.hpp"
#include "app/DailyNotesStore.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/TimeZone.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "tests/app/RecordsTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <atomic>
#include <latch>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenly::testing {

class NotesFixture {
public:
    explicit NotesFixture(platform::foundation::TimeZone zone = platform::foundation::TimeZone::fixed(3600))
        : store(executor, folder / "daily-notes", platform::foundation::Calendar(platform::foundation::Calendar::monday, zone),
                std::make_shared<DailyNoteWriter>(executor, pool, [this](std::string_view bytes,
                                                                         const std::filesystem::path& file) {
                    write(bytes, file);
                })) {}
    // Lets held writes go on and lets the tasks still writing finish, which would otherwise be
    // left suspended when the executor goes.
    ~NotesFixture() {
        holding = false;
        gate.release(64);
        for (int round = 0; round < 3; ++round) {
            // Once both workers run these, every earlier write has ended and posted its way back.
            std::latch both(2);
            auto first = pool.submit([&both] { both.arrive_and_wait(); });
            auto second = pool.submit([&both] { both.arrive_and_wait(); });
            first.wait();
            second.wait();
            executor.runUntilIdle();
        }
    }
    NotesFixture(const NotesFixture&) = delete;
    NotesFixture& operator=(const NotesFixture&) = delete;

    // A day of notes made by dictation, the texts `minutes` apart from `start`.
    DailyNoteDocument seed(Date start, const std::vector<std::string>& texts, double minutes = 1) {
        std::optional<DailyNoteDocument> document;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const Date at = start.adding(static_cast<double>(i) * minutes * 60);
            const auto handle = platform::runtime::spawn(
                executor, store.append(texts[i], at, platform::foundation::Uuid::random()));
            executor.runUntil([&] { return handle.isFinished(); });
            document = handle.result();
        }
        writes = 0;
        started = 0;
        return *document;
    }

    // Lets one held write go on.
    void releaseOne() { gate.release(); }
    // Waits until `count` writes have begun.
    void awaitWritesStarted(int count) {
        executor.runUntil([&] { return started.load() >= count; });
    }

    DailyNoteDocument stored(const std::string& day) { return store.document(day).value(); }
    std::string fileBytes(const std::string& day) { return readAll(store.fileURL(day)); }

    platform::runtime::ManualExecutor executor;
    platform::runtime::ThreadPool pool{2};
    testsupport::TemporaryFolder folder;
    std::atomic<int> started{0};
    std::atomic<int> writes{0};
    std::atomic<bool> failing{false};
    std::atomic<bool> holding{false};
    std::counting_semaphore<> gate{0};
    DailyNotesStore store;

private:
    void write(std::string_view bytes, const std::filesystem::path& file) {
        ++started;
        if (holding) {
            executor.post([] {});  // wakes runUntil
            gate.acquire();
        }
        if (failing) throw std::runtime_error("The disk is full.");
        DailyNoteWriter::writeAtomically(bytes, file);
        ++writes;
    }
};

}  // namespace quenly::testing
