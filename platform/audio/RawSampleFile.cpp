/*
 * Writes raw float samples to a file it creates exclusively with mode 0600, looping until every
 * byte is out. synchronizeAndClose flushes and closes explicitly and reports failure; otherwise
 * the destructor closes silently.
 */
#include "platform/audio/RawSampleFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::audio {
namespace {

// errno must still hold the failing call's code when this runs.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

RawSampleFileWriter::RawSampleFileWriter(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
    if (fd_ < 0) fail("cannot create", path);
}

RawSampleFileWriter::~RawSampleFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void RawSampleFileWriter::write(const float* samples, std::size_t count) {
    const auto* bytes = reinterpret_cast<const char*>(samples);
    std::size_t left = count * sizeof(float);
    while (left > 0) {
        const ssize_t n = ::write(fd_, bytes, left);
        if (n < 0) {
            // An interrupted write is retried, and a short write continues from the bytes not yet
            // written.
            if (errno == EINTR) continue;
            fail("cannot write", path_);
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

void RawSampleFileWriter::synchronizeAndClose() {
    if (::fsync(fd_) != 0) fail("cannot flush", path_);
    const int fd = fd_;
    // Cleared before closing so the destructor never closes the descriptor a second time, even
    // when close fails.
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot close", path_);
}

}  // namespace platform::audio
