#include "platform/foundation/FileSystem.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::foundation {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Temporary files are the target's name + ".tmp-" + six letters or digits (mkstemp's).
constexpr std::string_view temporaryInfix = ".tmp-";
constexpr std::size_t temporarySuffixLength = 6;

// The temporaries of saves still running in this process, which a save of the
// same file must not take for a killed writer's.
std::mutex liveTemporariesMutex;
std::set<std::string> liveTemporaries;

bool isTemporaryOf(std::string_view name, std::string_view targetName) {
    if (name.size() != targetName.size() + temporaryInfix.size() + temporarySuffixLength) return false;
    if (!name.starts_with(targetName) || name.substr(targetName.size(), temporaryInfix.size()) != temporaryInfix) {
        return false;
    }
    return std::all_of(name.end() - temporarySuffixLength, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes what an interrupted save of `target` left beside it: only regular
// files of the user named like this writer's temporaries. Best effort.
void removeStaleTemporaries(const std::filesystem::path& target) {
    const std::string targetName = target.filename().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(target.parent_path().empty() ? "." : target.parent_path(), error);
    if (error) return;
    std::lock_guard lock(liveTemporariesMutex);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Spelled as TemporaryFile spells it, so that the live ones match.
        const auto path = target.parent_path() / name;
        if (!isTemporaryOf(name, targetName) || liveTemporaries.contains(path.string())) continue;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
            unlink(path.c_str());
        }
    }
}

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : path_(target.string() + std::string(temporaryInfix) + std::string(temporarySuffixLength, 'X')) {
        std::lock_guard lock(liveTemporariesMutex);
        fd_ = mkstemp(path_.data());  // mkstemp creates the file with mode 0600
        if (fd_ < 0) throwErrno(errno, "cannot create a temporary file for", target);
        liveTemporaries.insert(path_);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) close(fd_);
        if (!released_) unlink(path_.c_str());
        std::lock_guard lock(liveTemporariesMutex);
        liveTemporaries.erase(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void closeChecked(const std::filesystem::path& target) {
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) throwErrno(errno, "cannot close", target);
    }
    void release() { released_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool released_ = false;
};

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& target) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "cannot write", target);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The rename is durable only once the folder's entry is on disk.
void syncFolderOf(const std::filesystem::path& file) {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot open folder of", file);
    const int synced = fsync(fd);
    const int error = errno;
    close(fd);
    if (synced != 0) throwErrno(error, "cannot sync folder of", file);
}

}  // namespace

void FileSystem::createPrivateDirectories(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
        throwErrno(errno, "cannot create folder", current);
    }
    if (!std::filesystem::is_directory(folder)) throwErrno(ENOTDIR, "not a folder:", folder);
}

void FileSystem::writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    removeStaleTemporaries(file);
    TemporaryFile temp(file);
    writeAll(temp.fd(), bytes, file);
    if (fsync(temp.fd()) != 0) throwErrno(errno, "cannot sync", file);
    temp.closeChecked(file);
    if (std::rename(temp.path().c_str(), file.c_str()) != 0) throwErrno(errno, "cannot replace", file);
    temp.release();
    syncFolderOf(file);
}

std::string FileSystem::readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throwErrno(errno != 0 ? errno : ENOENT, "cannot open", file);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throwErrno(EIO, "cannot read", file);
    return contents;
}

}  // namespace platform::foundation
