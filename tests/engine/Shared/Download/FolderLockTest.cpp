/*
 * Checks that FolderLock guards a folder through a sibling lock file, allowing one holder at a
 * time across threads and processes. The holding thread may take it again, and a waiter gets it
 * once it is freed. Another process's view is probed by a forked child that tries a non-blocking
 * exclusive flock on the lock file. Another thread's view is probed by building a lock with an
 * already-stopped token, which must throw CancellationError only while the lock is held.
 */
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/FolderLock.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using tessaro::CancellationError;
using tessaro::FolderLock;

namespace {

// Whether another process could take the lock file right now.
bool freeForAnotherProcess(const std::filesystem::path& lockFile) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
        // _exit skips the atexit handlers and stdio flushing inherited from the test process. The
        // exit code is the only result passed back: 0 means a fresh open and a non-blocking
        // exclusive flock both succeeded.
        _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ends by a signal, rather than by exiting, counts as not free.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether another thread waiting for the lock gives up only when told to.
bool blocksAnotherThread(const std::filesystem::path& folder) {
    std::stop_source stop;
    // Stop is requested before the constructor runs, so a held lock makes it throw
    // CancellationError instead of waiting. The first test's final check shows that a free lock is
    // still taken despite the stop.
    stop.request_stop();
    bool cancelled = false;
    std::thread([&] {
        try {
            FolderLock lock(folder, stop.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }).join();
    return cancelled;
}

}  // namespace

TEST(FolderLockTest, OneHolderAtATimeAcrossThreadsAndProcesses) {
    const testsupport::TemporaryFolder temporary;
    const auto folder = temporary / "models" / "repo";
    const auto lockFile = FolderLock::lockFile(folder);
    EXPECT_EQ(lockFile, temporary / "models" / "repo.lock");
    {
        const FolderLock outer(folder);
        EXPECT_TRUE(std::filesystem::exists(lockFile));
        {
            // Leaving this inner scope must not release the lock; the two checks after it confirm
            // that.
            const FolderLock nested(folder);  // the same thread takes it again
        }
        EXPECT_FALSE(freeForAnotherProcess(lockFile));
        EXPECT_TRUE(blocksAnotherThread(folder));
    }
    EXPECT_TRUE(freeForAnotherProcess(lockFile));
    EXPECT_FALSE(blocksAnotherThread(folder));
}

TEST(FolderLockTest, AWaitingThreadGetsTheLockOnceItIsFreed) {
    const testsupport::TemporaryFolder temporary;
    const auto folder = temporary / "repo";
    // The optional lets the lock be released at a chosen point while the waiter thread runs.
    std::optional<FolderLock> held;
    held.emplace(folder);
    bool acquired = false;
    std::thread waiter([&] {
        const FolderLock lock(folder);
        acquired = true;
    });
    // The waiter may reach the lock before or after this release. Either way it must end up
    // holding it, so join returns once the lock is freed.
    held.reset();
    waiter.join();
    EXPECT_TRUE(acquired);
}
