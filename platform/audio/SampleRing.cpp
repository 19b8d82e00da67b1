/*
 * A single-producer, single-consumer float ring. write and read each copy in at most two runs
 * around the end of the storage, then publish their counter with a release store that the other
 * side loads with acquire. The counters only grow and are masked to index, so their difference
 * stays the fill level even after size_t wraps.
 */
#include "platform/audio/SampleRing.hpp"

#include <algorithm>
#include <bit>

namespace platform::audio {

// The capacity is at least 2 and rounded up to a power of two, so mask_ maps any counter to a
// slot; capacity 5 gives 8 slots and mask 7.
SampleRing::SampleRing(std::size_t capacity)
    : samples_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(samples_.size() - 1) {}

std::size_t SampleRing::readable() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

std::size_t SampleRing::writable() const {
    return samples_.size() - (written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
}

// Samples from `start` on lie in at most two runs: up to the end of the storage, then from its start.
std::size_t SampleRing::firstRun(std::size_t start, std::size_t count) const {
    // Example: with 8 slots, start 14 (slot 6) and count 4 give a first run of 2, then 2 from slot
    // 0.
    return std::min(count, samples_.size() - (start & mask_));
}

std::size_t SampleRing::write(const float* samples, std::size_t count) {
    const std::size_t start = written_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(count, writable());
    const std::size_t first = firstRun(start, n);
    std::copy_n(samples, first, samples_.data() + (start & mask_));
    std::copy_n(samples + first, n - first, samples_.data());
    written_.store(start + n, std::memory_order_release);
    return n;
}

std::size_t SampleRing::read(float* into, std::size_t count) {
    const std::size_t start = read_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(count, readable());
    const std::size_t first = firstRun(start, n);
    std::copy_n(samples_.data() + (start & mask_), first, into);
    std::copy_n(samples_.data(), n - first, into + first);
    read_.store(start + n, std::memory_order_release);
    return n;
}

}  // namespace platform::audio
