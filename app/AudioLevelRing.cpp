/*
 * Passes levels from one producer thread to one consumer: push fills a slot and then publishes the
 * written count with release, and pop acquires that count before it reads the slot.
 */
#include "app/AudioLevelRing.hpp"

namespace quenly {

bool AudioLevelRing::push(float level) noexcept {
    const std::size_t written = written_.load(std::memory_order_relaxed);
    // Full means 256 levels unread: written 300 with read 44; once read reaches 45, level 300 goes
    // into slot 300 % 256 = 44.
    if (written - readSeenByProducer_ == capacity) {
        readSeenByProducer_ = read_.load(std::memory_order_acquire);
        if (written - readSeenByProducer_ == capacity) {
            // Only this thread writes the count, so no read-modify-write is needed.
            dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return false;
        }
    }
    slots_[written % capacity] = level;
    written_.store(written + 1, std::memory_order_release);
    return true;
}

std::optional<float> AudioLevelRing::pop() noexcept {
    const std::size_t read = read_.load(std::memory_order_relaxed);
    // Empty is trusted only after a fresh acquire of written_ agrees.
    if (read == writtenSeenByConsumer_) {
        writtenSeenByConsumer_ = written_.load(std::memory_order_acquire);
        if (read == writtenSeenByConsumer_) return std::nullopt;
    }
    const float level = slots_[read % capacity];
    read_.store(read + 1, std::memory_order_release);
    return level;
}

}  // namespace quenly
