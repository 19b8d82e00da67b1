/*
 * Opens a partial file read-only without following a final symbolic link, and takes its size once
 * from fstat on the opened descriptor. All reads go through readAt, which uses pread at explicit
 * offsets, so no file position is shared or moved. head returns the leading bytes and turns read
 * errors into an empty string. hashPrefix streams a prefix into a hasher in fixed chunks and
 * throws if the file holds fewer bytes than asked.
 */
#include "engine/Shared/Download/PartialFileReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace tessaro {
namespace {

// Bytes per read when hashing (1,048,576), so memory stays bounded however long the prefix is.
constexpr std::size_t hashChunk = 1 << 20;

}  // namespace

std::optional<PartialFileReader> PartialFileReader::open(const std::filesystem::path& file) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the download up.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    // With O_NOFOLLOW, a final path component that is a symbolic link fails with ELOOP. That one
    // case is thrown so callers can tell it from an absent or unreadable file.
    if (fd < 0) {
        if (errno == ELOOP) throw std::system_error(ELOOP, std::generic_category(), file.string());
        return std::nullopt;
    }
    struct stat status {};
    // fstat on the descriptor, not stat on the path, so type and size describe the very file later
    // reads use. Directories, FIFOs and devices are closed and yield none.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size is fixed here; later growth or truncation of the file does not change size().
    return PartialFileReader(fd, static_cast<std::int64_t>(status.st_size), file);
}

PartialFileReader::PartialFileReader(int handle, std::int64_t size, std::filesystem::path path)
    : handle_(handle), size_(size), path_(std::move(path)) {}

PartialFileReader::PartialFileReader(PartialFileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

PartialFileReader::~PartialFileReader() {
    if (handle_ >= 0) ::close(handle_);
}

std::string PartialFileReader::head(std::size_t count) const {
    std::string bytes(count, '\0');
    try {
        // Shrinks to the bytes actually read, so a shorter file yields just its contents.
        bytes.resize(readAt(bytes.data(), count, 0));
    } catch (const std::system_error&) {
        // A read error reads as an empty string, the same as an empty file.
        bytes.clear();
    }
    return bytes;
}

void PartialFileReader::hashPrefix(platform::crypto::Digest::Hasher& hasher, std::int64_t count) const {
    std::vector<char> buffer(hashChunk);
    // Example: count 2,500,000 reads 1,048,576, then 1,048,576, then 402,848 bytes. A count of 0
    // or less feeds nothing.
    for (std::int64_t offset = 0; offset < count;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(hashChunk, count - offset));
        const std::size_t got = readAt(buffer.data(), wanted, offset);
        // readAt is short only at end of file, so this means the file is shorter than count. The
        // hasher has by then seen part of the prefix.
        if (got < wanted) throw std::system_error(EIO, std::generic_category(), path_.string() + " ended early");
        hasher.update(std::string_view(buffer.data(), got));
        offset += static_cast<std::int64_t>(got);
    }
}

std::size_t PartialFileReader::readAt(char* into, std::size_t length, std::int64_t offset) const {
    std::size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's offset untouched, so calls at any offset do not disturb
        // each other.
        const ssize_t count = ::pread(handle_, into + done, length - done, static_cast<off_t>(offset) +
                                                                               static_cast<off_t>(done));
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), path_.string());
        }
        // A return of 0 is end of file; returning less than length tells the caller so.
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

}  // namespace tessaro
