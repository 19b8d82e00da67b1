#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace platform::audio {

// A lock-free ring of samples between exactly one writing and one reading
// thread; neither side allocates or blocks once it is made.
class SampleRing {
public:
    // The capacity is rounded up to a power of two.
    explicit SampleRing(std::size_t capacity);

    std::size_t readable() const;
    std::size_t writable() const;
    // Each moves as many samples as fit and returns how many.
    std::size_t write(const float* samples, std::size_t count);
    std::size_t read(float* into, std::size_t count);

private:
    std::size_t firstRun(std::size_t start, std::size_t count) const;

    std::vector<float> samples_;
    std::size_t mask_;
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> read_{0};
};

}  // namespace platform::audio
