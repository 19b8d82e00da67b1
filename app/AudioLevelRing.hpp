#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quenly {

// Carries input levels from the real-time audio thread to the main thread. One producer and one
// consumer; the producer never allocates, locks or waits. A full ring drops the newest level
// and counts it.
class AudioLevelRing {
public:
    static constexpr std::size_t capacity = 256;

    // Producer side only. False when the level was dropped.
    bool push(float level) noexcept;
    // Consumer side only: the oldest level not taken yet.
    std::optional<float> pop() noexcept;
    std::uint64_t droppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    // Running counts of levels written and read; their difference is the fill. Each side keeps
    // the other's count as last seen and reads it again only when that says full or empty, so
    // the two threads seldom touch the same cache line.
    alignas(64) std::atomic<std::size_t> written_{0};
    std::size_t readSeenByProducer_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
    std::size_t writtenSeenByConsumer_ = 0;
    alignas(64) std::array<float, capacity> slots_{};
};

}  // namespace quenly
