/*
 * Opens a path, refuses anything but a regular file, and hands out a shared read-only view of its
 * bytes. The view is a private mapping when mmap succeeds, a string filled with pread when it does
 * not, and no bytes at all for an empty file. The destructor unmaps only when a mapping was made.
 */
#include "platform/foundation/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::foundation {
namespace {

[[noreturn]] void fail(int error, const char* what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

// Closes the descriptor on every way out of map, throws included; a mapping already made stays
// valid after the close.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string readWhole(int fd, std::size_t size, const std::filesystem::path& path) {
    std::string contents(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        // Reads at an explicit offset and retries on EINTR; a return of 0 means the file shrank
        // since fstat, so the loop stops and the string is cut to what was read.
        const ssize_t n = ::pread(fd, contents.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, "cannot read", path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    contents.resize(done);
    return contents;
}

}  // namespace

MappedFile::MappedFile(std::string contents)
    : contents_(std::move(contents)), data_(reinterpret_cast<const std::byte*>(contents_.data())),
      size_(contents_.size()), mapped_(false) {}

std::shared_ptr<const MappedFile> MappedFile::map(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) fail(errno, "cannot open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail(errno, "cannot inspect", path);
    if (S_ISDIR(info.st_mode)) fail(EISDIR, "not a regular file:", path);
    if (!S_ISREG(info.st_mode)) fail(EINVAL, "not a regular file:", path);
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a zero length, so an empty file gets a null pointer and a count of 0.
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0, false));
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return std::shared_ptr<const MappedFile>(new MappedFile(readWhole(fd.get(), size, path)));
    return std::shared_ptr<const MappedFile>(new MappedFile(static_cast<const std::byte*>(data), size, true));
}

MappedFile::~MappedFile() {
    // A copy held in a string frees itself with contents_; only a real mapping is unmapped.
    if (mapped_) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace platform::foundation
