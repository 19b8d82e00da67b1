/*
 * Implements the bounds-clamped copy that the in-memory sample source uses to serve reads.
 */
#include "engine/Shared/AudioSampleSource.hpp"

#include <algorithm>
#include <cstring>

namespace tessaro {

void AudioSampleSource::copyClamped(const float* samples, std::int64_t sampleCount, float* destination,
                                    std::int64_t offset, std::int64_t count) {
    if (count <= 0 || sampleCount <= 0) return;
    // A negative offset starts at sample 0 but keeps the full count: offset -5 with count 10
    // copies samples 0 through 9.
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= sampleCount) return;
    const std::int64_t n = std::min(count, sampleCount - start);
    std::memcpy(destination, samples + start, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace tessaro
