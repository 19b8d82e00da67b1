/*
 * Fills a reusable sample block from an audio source and measures its loudness as mean square or
 * root mean square; the sum of squares is kept in double precision.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkSignal.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro::ChunkSignal {

void read(const AudioSampleSource& source, std::int64_t offset, std::int64_t count, std::vector<float>& block) {
    // A negative count gives an empty block, and the zero fill means any part the source leaves
    // unwritten reads as silence.
    block.assign(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    source.copySamples(block.data(), offset, count);
}

float meanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float sample : samples) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(sum / static_cast<double>(samples.size()));
}

float rms(std::span<const float> samples) { return std::sqrt(meanSquare(samples)); }

}  // namespace tessaro::ChunkSignal
