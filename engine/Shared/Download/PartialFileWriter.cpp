#include "engine/Shared/Download/PartialFileWriter.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessaro {
namespace {

constexpr std::size_t blockSize = 1 << 20;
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
    : path_(std::move(path)), handle_(handle) {
    block_.reserve(blockSize);
}

PartialFileWriter::~PartialFileWriter() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queued_.clear();
        }
        changed_.notify_all();
        thread_.join();
    }
    if (handle_ >= 0) ::close(handle_);
}

bool PartialFileWriter::append(std::string_view chunk) {
    if (failed()) return false;
    while (!chunk.empty()) {
        const std::size_t taken = std::min(chunk.size(), blockSize - block_.size());
        block_.append(chunk.substr(0, taken));
        chunk.remove_prefix(taken);
        if (block_.size() == blockSize) handOver();
    }
    return !failed();
}

std::exception_ptr PartialFileWriter::finish() {
    if (!block_.empty()) handOver();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || error_; });
    stopping_ = true;
    queued_.clear();
    lock.unlock();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (handle_ >= 0 && ::close(handle_) != 0 && !error_) {
        error_ = std::make_exception_ptr(std::system_error(errno, std::generic_category(), path_.string()));
    }
    handle_ = -1;
    return error_;
}

bool PartialFileWriter::failed() {
    std::lock_guard lock(mutex_);
    return error_ != nullptr;
}

void PartialFileWriter::handOver() {
    if (!thread_.joinable()) thread_ = std::thread([this] { writeBlocks(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < maxQueuedBlocks || error_; });
    if (error_) {
        block_.clear();
        return;
    }
    queued_.push_back(std::move(block_));
    block_ = std::string();
    if (!spare_.empty()) {
        block_ = std::move(spare_.front());
        spare_.pop_front();
    } else {
        block_.reserve(blockSize);
    }
    lock.unlock();
    changed_.notify_all();
}

void PartialFileWriter::writeBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty()) return;
        std::string block = std::move(queued_.front());
        queued_.pop_front();
        writing_ = true;
        lock.unlock();
        const int error = writeAll(handle_, block);
        block.clear();
        lock.lock();
        writing_ = false;
        if (error != 0) {
            error_ = std::make_exception_ptr(std::system_error(error, std::generic_category(), path_.string()));
            queued_.clear();
        }
        spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

}  // namespace tessaro
