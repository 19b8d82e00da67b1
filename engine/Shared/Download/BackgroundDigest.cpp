#include "engine/Shared/Download/BackgroundDigest.hpp"

namespace tessaro {
namespace {

constexpr std::size_t blockSize = 1 << 20;
constexpr std::size_t maxQueuedBlocks = 4;

}  // namespace

BackgroundDigest::BackgroundDigest(platform::crypto::Digest::Hasher start) : hasher_(std::move(start)) {}

BackgroundDigest::~BackgroundDigest() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundDigest::update(std::string_view chunk) {
    while (!chunk.empty()) {
        const std::size_t taken = std::min(chunk.size(), blockSize - block_.size());
        block_.append(chunk.substr(0, taken));
        chunk.remove_prefix(taken);
        if (block_.size() == blockSize) handOver();
    }
}

std::string BackgroundDigest::finish() {
    if (!thread_.joinable()) {
        // A stream shorter than one block is hashed right here.
        hasher_.update(block_);
        return hasher_.finish();
    }
    if (!block_.empty()) handOver();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.empty() && !hashing_; });
    return hasher_.finish();
}

void BackgroundDigest::handOver() {
    if (!thread_.joinable()) thread_ = std::thread([this] { hashBlocks(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < maxQueuedBlocks; });
    queued_.push_back(std::move(block_));
    block_ = std::string();
    if (!spare_.empty()) {
        block_ = std::move(spare_.front());
        spare_.pop_front();
    }
    lock.unlock();
    changed_.notify_all();
}

void BackgroundDigest::hashBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (queued_.empty()) return;
        std::string block = std::move(queued_.front());
        queued_.pop_front();
        hashing_ = true;
        lock.unlock();
        hasher_.update(block);
        block.clear();
        lock.lock();
        hashing_ = false;
        spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

}  // namespace tessaro
