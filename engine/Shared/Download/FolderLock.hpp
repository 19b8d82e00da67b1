#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

namespace tessaro {

// An advisory lock on the file folder + ".lock" beside a cache folder, so that
// one check, download or purge of the folder runs at a time across threads and
// processes. A thread that holds a folder's lock may take it again (nested
// calls), and the lock is freed when its outermost holder ends.
class FolderLock {
public:
    // Waits until the lock is free; throws CancellationError when `stop` is
    // requested meanwhile. Where the lock file cannot be made (a read-only
    // cache) the work goes on unlocked.
    explicit FolderLock(const std::filesystem::path& folder, std::stop_token stop = {});
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    static std::filesystem::path lockFile(const std::filesystem::path& folder);

private:
    std::string key_;
};

}  // namespace tessaro
