#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tessaro {

// A byte stream cut into 1 MiB blocks that a thread of its own consumes, so
// the consuming overlaps the feeding. At most `maxQueued` blocks wait; a
// feeder that runs ahead waits for the consumer. Consumed blocks are reused.
class BlockPipeline {
public:
    using Consumer = std::function<void(std::string_view)>;

    BlockPipeline(std::size_t maxQueued, Consumer consume);
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // From one thread at a time.
    void push(std::string_view chunk);
    // Consumes everything pushed and stops the thread. A stream shorter than
    // one block is consumed right here.
    void drain();

private:
    // Drops what waits and stops the thread once the block being consumed is
    // done; consumes nothing further.
    void abandon();
    void handOver();
    void consumeBlocks();

    const std::size_t maxQueued_;
    const Consumer consume_;
    std::string block_;  // being filled by push
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queued_;
    std::deque<std::string> spare_;
    bool consuming_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tessaro
