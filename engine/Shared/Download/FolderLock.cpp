/*
 * Serializes work on a cache folder by taking an exclusive flock on a lock file beside it, and
 * lets a thread take the same folder again. A per-thread map keyed by folder path holds the open
 * descriptor and a depth. The constructor either bumps the depth or opens the file and polls the
 * lock. The destructor closes the descriptor when the depth falls to zero, which frees the lock.
 */
#include "engine/Shared/Download/FolderLock.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

constexpr auto pollInterval = std::chrono::milliseconds(20);

struct Held {
    int fd = -1;  // -1: held without a lock file
    int depth = 0;
};

// Locks this thread holds, by folder.
thread_local std::map<std::string, Held> heldLocks;

int openLockFile(const fs::path& file) {
    try {
        platform::foundation::FileSystem::createPrivateDirectories(file.parent_path());
    } catch (const std::system_error&) {
        return -1;
    }
    return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

void waitForLock(int fd, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return;  // a file system without locks: go on unlocked
        std::unique_lock lock(mutex);
        // The predicate is always false, so this sleeps the full interval unless `stop` is
        // requested, which wakes it at once.
        wake.wait_for(lock, stop, pollInterval, [] { return false; });
        if (stop.stop_requested()) throw CancellationError();
    }
}

}  // namespace

// The key is absolute and lexically normal, so "cache/./m" and its absolute spelling share one
// entry and nest.
FolderLock::FolderLock(const fs::path& folder, std::stop_token stop)
    : key_(fs::absolute(folder).lexically_normal().string()) {
    if (auto held = heldLocks.find(key_); held != heldLocks.end()) {
        ++held->second.depth;
        return;
    }
    const int fd = openLockFile(lockFile(key_));
    if (fd >= 0) {
        try {
            waitForLock(fd, stop);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    // When the lock file could not be opened, fd -1 is stored anyway so nested holders and the
    // destructor stay balanced.
    heldLocks[key_] = Held{fd, 1};
}

FolderLock::~FolderLock() {
    auto held = heldLocks.find(key_);
    if (held == heldLocks.end() || --held->second.depth > 0) return;
    if (held->second.fd >= 0) ::close(held->second.fd);  // closing frees the lock
    heldLocks.erase(held);
}

fs::path FolderLock::lockFile(const fs::path& folder) {
    // Trailing slashes are dropped so "/c/m/" gives "/c/m.lock" and not "/c/m/.lock". The size
    // check keeps "/" whole, giving "/.lock".
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path + ".lock";
}

}  // namespace tessaro
