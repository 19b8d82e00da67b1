/*
 * Implements the project's file rules on POSIX calls. Folders are made one component at a time
 * with mode 0700. Whole-file writes go through a TemporaryFile beside the target that is filled,
 * optionally synced, closed and renamed over the target, so readers see either the old contents or
 * the new ones. Moves and copies refuse to replace anything at the destination, and each failure
 * becomes a std::system_error naming the path.
 */
#include "platform/foundation/FileSystem.hpp"

#include "platform/foundation/TemporaryFile.hpp"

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

// write may take fewer bytes than asked, so the view is trimmed by what was written and the call
// repeated; an interrupted call (EINTR) is retried.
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
    // A bare name such as "a.json" has an empty parent, so its folder is the current one.
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot open folder of", file);
    const int synced = fsync(fd);
    // errno is saved before close, which may overwrite it, so the thrown error is fsync's own.
    const int error = errno;
    close(fd);
    if (synced != 0) throwErrno(error, "cannot sync folder of", file);
}

void writeThroughTemporary(const std::filesystem::path& file, std::string_view bytes, bool sync) {
    // Temporaries left by killed earlier saves are swept first so they do not pile up beside the
    // target.
    TemporaryFile::removeStale(file);
    TemporaryFile temp(file);
    writeAll(temp.fd(), bytes, file);
    if (sync && fsync(temp.fd()) != 0) throwErrno(errno, "cannot sync", file);
    // The close is checked before the rename, so a failed close stops the save and the target
    // keeps its old contents.
    temp.closeChecked(file);
    // If anything above throws, the TemporaryFile destructor closes and unlinks the temporary and
    // the target is untouched.
    if (std::rename(temp.path().c_str(), file.c_str()) != 0) throwErrno(errno, "cannot replace", file);
    // After the rename the temporary's name is gone, so the destructor must not unlink it.
    temp.release();
    if (sync) syncFolderOf(file);
}

}  // namespace

void FileSystem::createPrivateDirectories(const std::filesystem::path& folder) {
    std::filesystem::path current;
    // For "/a/b" this tries mkdir on "/", "/a" and "/a/b", passing over those that exist and
    // leaving their mode as it is.
    for (const auto& part : folder) {
        current /= part;
        if (mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
        throwErrno(errno, "cannot create folder", current);
    }
    // EEXIST also comes back when a file rather than a folder holds the last name, so the result
    // is checked once more.
    if (!std::filesystem::is_directory(folder)) throwErrno(ENOTDIR, "not a folder:", folder);
}

void FileSystem::writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    writeThroughTemporary(file, bytes, true);
}

void FileSystem::writeFileAtomicallyWithoutSync(const std::filesystem::path& file, std::string_view bytes) {
    writeThroughTemporary(file, bytes, false);
}

std::string FileSystem::readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throwErrno(errno != 0 ? errno : ENOENT, "cannot open", file);
    // Sized from the file up front and read in blocks: byte by byte into a
    // growing string cost about 15 ms a megabyte. The size is only a hint
    // (files under /proc report 0), so reading goes on to the end.
    std::string contents;
    std::error_code sizeUnknown;
    const auto size = std::filesystem::file_size(file, sizeUnknown);
    if (!sizeUnknown) contents.reserve(size);
    char block[16 * 1024];
    // A short last block sets the fail state yet reports its bytes through gcount, so it is still
    // appended; the next read yields nothing and ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        contents.append(block, static_cast<std::size_t>(in.gcount()));
    }
    // End of file also sets the fail state, so only badbit counts as a read error.
    if (in.bad()) throwErrno(EIO, "cannot read", file);
    return contents;
}

void FileSystem::moveItem(const std::filesystem::path& from, const std::filesystem::path& to) {
    // RENAME_NOREPLACE makes the check for an existing `to` part of the rename itself.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot move " + from.string() + " to " + to.string());
    }
}

void FileSystem::copyItem(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    // symlink_status looks at a link itself, so even a dangling link at `to` counts as occupied.
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
        throw std::system_error(EEXIST, std::generic_category(), "cannot copy " + from.string() + " to " + to.string());
    }
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

}  // namespace platform::foundation
