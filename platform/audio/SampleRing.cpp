#include "platform/audio/SampleRing.hpp"

#include <algorithm>
#include <bit>

namespace platform::audio {

SampleRing::SampleRing(std::size_t capacity)
    : samples_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(samples_.size() - 1) {}

std::size_t SampleRing::readable() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

std::size_t SampleRing::writable() const {
    return samples_.size() - (written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
}

std::size_t SampleRing::write(const float* samples, std::size_t count) {
    const std::size_t start = written_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(count, writable());
    for (std::size_t i = 0; i < n; ++i) samples_[(start + i) & mask_] = samples[i];
    written_.store(start + n, std::memory_order_release);
    return n;
}

std::size_t SampleRing::read(float* into, std::size_t count) {
    const std::size_t start = read_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(count, readable());
    for (std::size_t i = 0; i < n; ++i) into[i] = samples_[(start + i) & mask_];
    read_.store(start + n, std::memory_order_release);
    return n;
}

}  // namespace platform::audio
