#include "platform/foundation/FileSystem.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::foundation {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) : path_(target.string() + ".XXXXXX") {
        fd_ = mkstemp(path_.data());  // mkstemp creates the file with mode 0600
        if (fd_ < 0) throwErrno(errno, "cannot create a temporary file for", target);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) close(fd_);
        if (!released_) unlink(path_.c_str());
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
    TemporaryFile temp(file);
    writeAll(temp.fd(), bytes, file);
    if (fsync(temp.fd()) != 0) throwErrno(errno, "cannot sync", file);
    temp.closeChecked(file);
    if (std::rename(temp.path().c_str(), file.c_str()) != 0) throwErrno(errno, "cannot replace", file);
    temp.release();
}

std::string FileSystem::readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throwErrno(errno != 0 ? errno : ENOENT, "cannot open", file);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throwErrno(EIO, "cannot read", file);
    return contents;
}

}  // namespace platform::foundation
