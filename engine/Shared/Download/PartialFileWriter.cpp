/*
 * Writes each received chunk fully at the owned descriptor's current position and remembers the
 * first errno from a write or from close. finish closes once and turns that errno into an
 * exception_ptr, or null when nothing failed.
 */
#include "engine/Shared/Download/PartialFileWriter.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessaro {
namespace {

// errno of the failure, or 0.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take fewer bytes than asked; the loop continues from where it stopped.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

}  // namespace

PartialFileWriter::PartialFileWriter(int handle, std::filesystem::path path)
    : path_(std::move(path)), handle_(handle) {}

PartialFileWriter::~PartialFileWriter() {
    if (handle_ >= 0) ::close(handle_);
}

bool PartialFileWriter::append(std::string_view chunk) {
    // After one failure nothing more is written, so no later chunk lands past a gap.
    if (error_ == 0) error_ = writeAll(handle_, chunk);
    return error_ == 0;
}

std::exception_ptr PartialFileWriter::finish() {
    // A close error counts only if no write failed first. Setting handle_ to -1 keeps the
    // destructor from closing again.
    if (handle_ >= 0 && ::close(handle_) != 0 && error_ == 0) error_ = errno;
    handle_ = -1;
    if (error_ == 0) return nullptr;
    return std::make_exception_ptr(std::system_error(error_, std::generic_category(), path_.string()));
}

}  // namespace tessaro
