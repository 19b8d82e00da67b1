/*
 * push fills block_, and each full block moves under mutex_ into queued_. The consumer thread,
 * started by the first handOver, takes blocks one at a time and consumes them outside the lock.
 * Emptied strings come back through spare_ for reuse, and changed_ is notified on every state
 * change.
 */
#include "engine/Shared/Download/BlockPipeline.hpp"

#include <algorithm>

namespace tessaro {
namespace {

constexpr std::size_t blockSize = 1 << 20;

}  // namespace

BlockPipeline::BlockPipeline(std::size_t maxQueued, Consumer consume)
    : maxQueued_(maxQueued), consume_(std::move(consume)) {
    block_.reserve(blockSize);
}

BlockPipeline::~BlockPipeline() { abandon(); }

void BlockPipeline::abandon() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queued_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void BlockPipeline::push(std::string_view chunk) {
    while (!chunk.empty()) {
        const std::size_t taken = std::min(chunk.size(), blockSize - block_.size());
        block_.append(chunk.substr(0, taken));
        chunk.remove_prefix(taken);
        if (block_.size() == blockSize) handOver();
    }
}

void BlockPipeline::drain() {
    // No thread means no full block was ever handed over, so the short stream is consumed on the
    // caller's thread.
    if (!thread_.joinable()) {
        if (!block_.empty()) consume_(block_);
        block_.clear();
        return;
    }
    if (!block_.empty()) handOver();
    std::unique_lock lock(mutex_);
    // Both conditions are needed, because a popped block leaves the queue before its consumption
    // ends.
    changed_.wait(lock, [this] { return queued_.empty() && !consuming_; });
    stopping_ = true;
    lock.unlock();
    changed_.notify_all();
    thread_.join();
}

void BlockPipeline::handOver() {
    if (!thread_.joinable()) thread_ = std::thread([this] { consumeBlocks(); });
    std::unique_lock lock(mutex_);
    // This is the backpressure: with maxQueued 4, a fifth full block waits until the consumer pops
    // one.
    changed_.wait(lock, [this] { return queued_.size() < maxQueued_; });
    queued_.push_back(std::move(block_));
    // A moved-from string's contents are unspecified, so it is reset before reuse.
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

void BlockPipeline::consumeBlocks() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        // Reached only with stopping_ set; blocks still queued are consumed first unless abandon
        // cleared them.
        if (queued_.empty()) return;
        std::string block = std::move(queued_.front());
        queued_.pop_front();
        consuming_ = true;
        lock.unlock();
        consume_(block);
        block.clear();
        lock.lock();
        consuming_ = false;
        spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

}  // namespace tessaro
