/*
 * Runs the writes of each day one after another through a chain of coroutine tasks kept in a state
 * object that the writer and every task it starts share. writeDay chains a new task behind the
 * day's current tail and records it as the new tail. writeAfter waits for that predecessor, skips
 * the write when a revision at least as new is recorded, runs the write action on the pool and
 * then records the revision. When a task settles, writeDay removes the tail entry only if it is
 * still its own.
 */
#include "app/DailyNoteWriter.hpp"

#include "platform/foundation/FileSystem.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <map>
#include <optional>
#include <system_error>

namespace quenly {

using platform::runtime::runOnWorker;
using platform::runtime::spawn;
using platform::runtime::Task;
using platform::runtime::TaskHandle;

struct DailyNoteWriterState {
    struct QueuedWrite {
        std::uint64_t serial;
        TaskHandle<bool> task;
    };

    platform::runtime::MainExecutor& executor;
    platform::runtime::ThreadPool& pool;
    DailyNoteWriter::WriteAction perform;
    // Highest revision written per day. A day never written counts as 0, so only revisions above 0
    // can be written.
    std::map<std::string, std::int64_t> newestWritten;
    // Tail of each day's chain: the last task spawned for it and that task's serial.
    std::map<std::string, QueuedWrite> queue;
    std::uint64_t nextSerial = 0;
    platform::runtime::ThreadChecker thread;
};

namespace {

using StatePtr = std::shared_ptr<DailyNoteWriterState>;

Task<bool> writeAfter(StatePtr state, std::optional<TaskHandle<bool>> previous, DailyNoteSnapshot snapshot,
                      std::filesystem::path file, std::string day, std::int64_t revision) {
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
        }  // its outcome belongs to its own caller
    }
    const auto newest = state->newestWritten.find(day);
    // Checked after the predecessor settles, so a newer revision queued earlier wins. Example:
    // revisions 3 then 2 queued for one day write 3, and the write of 2 returns false.
    if (revision <= (newest == state->newestWritten.end() ? 0 : newest->second)) co_return false;
    // Named before the co_await: g++ 12 destroys a closure temporary there twice.
    auto perform = [action = state->perform, bytes = snapshot.encoded(), file] { action(bytes, file); };
    auto performing = runOnWorker(state->pool, std::move(perform));
    co_await std::move(performing);
    // Recorded only after the action returns. If it throws, the revision stays unrecorded, and a
    // later write with the same revision can still go through.
    state->newestWritten[day] = revision;
    co_return true;
}

Task<bool> writeDay(StatePtr state, DailyNoteSnapshot snapshot, std::filesystem::path file, std::string day,
                    std::int64_t revision) {
    state->thread.check();
    std::optional<TaskHandle<bool>> previous;
    if (const auto queued = state->queue.find(day); queued != state->queue.end()) previous = queued->second.task;
    const auto serial = ++state->nextSerial;
    const TaskHandle<bool> task =
        spawn(state->executor, writeAfter(state, std::move(previous), std::move(snapshot), std::move(file), day, revision));
    // The new task becomes the tail even when an older chain exists, so the next write for the day
    // waits on this one, which in turn waits on its predecessor.
    state->queue.insert_or_assign(day, DailyNoteWriterState::QueuedWrite{serial, task});

    // The failure is held instead of rethrown at once, so the queue cleanup below runs on both
    // paths.
    std::exception_ptr failure;
    bool written = false;
    try {
        written = co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // A later write may have replaced the tail meanwhile. Erasing that entry would let the write
    // after it start without waiting.
    if (const auto queued = state->queue.find(day); queued != state->queue.end() && queued->second.serial == serial) {
        state->queue.erase(queued);
    }
    if (failure) std::rethrow_exception(failure);
    co_return written;
}

}  // namespace

DailyNoteWriter::DailyNoteWriter(platform::runtime::MainExecutor& executor, platform::runtime::ThreadPool& pool,
                                 WriteAction perform)
    : state_(std::make_shared<DailyNoteWriterState>(
          DailyNoteWriterState{executor, pool, std::move(perform), {}, {}, 0, {}})) {}

Task<bool> DailyNoteWriter::write(DailyNoteSnapshot snapshot, std::filesystem::path file, std::string day,
                                  std::int64_t revision) {
    return writeDay(state_, std::move(snapshot), std::move(file), std::move(day), revision);
}

void DailyNoteWriter::writeAtomically(std::string_view bytes, const std::filesystem::path& file) {
    // Any error makes is_directory false, which only leads to the creation attempt below.
    std::error_code unknown;
    // One look instead of a creation attempt per path component, for the common case.
    if (!std::filesystem::is_directory(file.parent_path(), unknown)) {
        platform::foundation::FileSystem::createPrivateDirectories(file.parent_path());
    }
    platform::foundation::FileSystem::writeFileAtomically(file, bytes);
}

}  // namespace quenly

