#include "engine/Shared/Download/PartialFileWriter.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessaro {
namespace {

constexpr std::size_t maxQueuedBlocks = 8;

// errno of the failure, or 0.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

}  // namespace

PartialFileWriter::PartialFileWriter(int handle, std::filesystem::path path)
    : path_(std::move(path)),
      handle_(handle),
      blocks_(maxQueuedBlocks, [this](std::string_view block) { return writeAll(handle_, block); }) {}

PartialFileWriter::~PartialFileWriter() {
    blocks_.abandon();  // the writing thread must be gone before the file closes
    if (handle_ >= 0) ::close(handle_);
}

bool PartialFileWriter::append(std::string_view chunk) { return blocks_.push(chunk); }

std::exception_ptr PartialFileWriter::finish() {
    int error = blocks_.drain();
    if (handle_ >= 0 && ::close(handle_) != 0 && error == 0) error = errno;
    handle_ = -1;
    if (error == 0) return nullptr;
    return std::make_exception_ptr(std::system_error(error, std::generic_category(), path_.string()));
}

}  // namespace tessaro
