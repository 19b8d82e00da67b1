/*
 * Creates each save's temporary with mkstemp beside its target and records its name in a
 * process-wide set under a mutex. removeStale holds the same mutex and skips names in the set, so
 * a sweep started by one save cannot delete the temporary of another save still running in this
 * process. The destructor closes the descriptor, unlinks the file unless it was released, and
 * drops the name from the set.
 */
#include "platform/foundation/TemporaryFile.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform::foundation {
namespace {

constexpr std::string_view temporaryInfix = ".tmp-";
constexpr std::size_t temporarySuffixLength = 6;  // mkstemp's

// The temporaries of saves still running in this process, which a sweep must not take for
// a killed writer's.
std::mutex liveTemporariesMutex;
std::set<std::string> liveTemporaries;

bool isTemporaryOf(std::string_view name, std::string_view targetName) {
    // The name must be exactly the target's name, ".tmp-" and six letters or digits; for "a.json"
    // only 17-character names qualify.
    if (name.size() != targetName.size() + temporaryInfix.size() + temporarySuffixLength) return false;
    if (!name.starts_with(targetName) || name.substr(targetName.size(), temporaryInfix.size()) != temporaryInfix) {
        return false;
    }
    return std::all_of(name.end() - temporarySuffixLength, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& target)
    : path_(target.string() + std::string(temporaryInfix) + std::string(temporarySuffixLength, 'X')) {
    // The lock covers both mkstemp and the insert, so a sweep never sees the new file before its
    // name is recorded.
    std::lock_guard lock(liveTemporariesMutex);
    fd_ = mkstemp(path_.data());  // mkstemp creates the file with mode 0600
    if (fd_ < 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "cannot create a temporary file for " + target.string());
    }
    liveTemporaries.insert(path_);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!released_) unlink(path_.c_str());
    std::lock_guard lock(liveTemporariesMutex);
    liveTemporaries.erase(path_);
}

void TemporaryFile::closeChecked(const std::filesystem::path& target) {
    // fd_ is cleared before the close, so even after a failed close the destructor does not close
    // it again.
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot close " + target.string());
}

std::optional<std::filesystem::path> TemporaryFile::targetOf(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const std::size_t suffix = temporaryInfix.size() + temporarySuffixLength;
    // The name must be longer than the 11-character suffix; a bare ".tmp-abc123" would have an
    // empty target name and gives none.
    if (name.size() <= suffix) return std::nullopt;
    const std::string targetName = name.substr(0, name.size() - suffix);
    if (!isTemporaryOf(name, targetName)) return std::nullopt;
    return file.parent_path() / targetName;
}

void TemporaryFile::removeStale(const std::filesystem::path& target) {
    const std::string targetName = target.filename().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(target.parent_path().empty() ? "." : target.parent_path(), error);
    // A folder that cannot be listed just skips the sweep.
    if (error) return;
    std::lock_guard lock(liveTemporariesMutex);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Spelled as the constructor spells it, so that the live ones match.
        const auto path = target.parent_path() / name;
        if (!isTemporaryOf(name, targetName) || liveTemporaries.contains(path.string())) continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link is never removed, and other users' files
        // are left alone.
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            unlink(path.c_str());
        }
    }
}

}  // namespace platform::foundation
