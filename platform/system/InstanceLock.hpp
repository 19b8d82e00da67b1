#pragma once

#include <filesystem>
#include <memory>

namespace platform::system {

// One running copy per data folder: an exclusive flock on a file there, held until the
// object goes or the process ends (a crashed run frees it too).
class InstanceLock {
public:
    // Creates the folder (0700) and the file (0600) when missing. Null when another process
    // holds the lock; throws std::system_error when the file cannot be made or locked.
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

}  // namespace platform::system
