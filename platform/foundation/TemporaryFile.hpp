#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::foundation {

// The file an atomic save fills before renaming it over its target: the target's name +
// ".tmp-" + six letters or digits, mode 0600, beside the target. While one lives, sweeps of
// stale temporaries in this process leave it alone. Failures throw std::system_error naming
// the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target);
    // Closes the file and removes it unless released.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void closeChecked(const std::filesystem::path& target);
    // The file has been renamed over its target: nothing is left to remove.
    void release() { released_ = true; }

    // The target whose temporary `file` is named like; none for any other name.
    static std::optional<std::filesystem::path> targetOf(const std::filesystem::path& file);
    // Removes what interrupted saves of `target` left beside it: only regular files of the
    // user named like its temporaries, never one of a save still running in this process.
    // Best effort.
    static void removeStale(const std::filesystem::path& target);

private:
    std::string path_;
    int fd_ = -1;
    bool released_ = false;
};

}  // namespace platform::foundation
