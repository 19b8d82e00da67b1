/*
 * Converts segment bounds from seconds into 64-bit sample indices at a caller-given rate; a
 * product or count that would not fit throws std::out_of_range rather than overflowing a cast or
 * subtraction.
 */
#include "engine/VAD/VadSegment.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaro {

std::int64_t truncatedSampleCount(double seconds, double sampleRate, std::string_view what) {
    const double product = seconds * sampleRate;
    // 2^63 is exact in a double; anything from it on is past the largest count.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(product) || product >= limit || product < -limit) {
        throw std::out_of_range(std::string(what) + " of " + std::to_string(seconds) + " s at " +
                                std::to_string(sampleRate) + " Hz does not fit a 64-bit sample count");
    }
    // Truncates toward zero: 0.5 s at 16000 Hz gives 8000, and a product of -1.9 gives -1.
    return static_cast<std::int64_t>(product);
}

std::int64_t VadSegment::startSample(double sampleRate) const {
    return truncatedSampleCount(startTime, sampleRate, "VadSegment start");
}

std::int64_t VadSegment::endSample(double sampleRate) const {
    return truncatedSampleCount(endTime, sampleRate, "VadSegment end");
}

std::int64_t VadSegment::sampleCount(double sampleRate) const {
    const std::int64_t start = startSample(sampleRate);
    const std::int64_t end = endSample(sampleRate);
    std::int64_t count = 0;
    // Each bound is truncated separately, so the count can differ by one from duration() times the
    // rate.
    if (__builtin_sub_overflow(end, start, &count)) {
        throw std::out_of_range("VadSegment sample count does not fit a 64-bit sample count");
    }
    return count;
}

}  // namespace tessaro
