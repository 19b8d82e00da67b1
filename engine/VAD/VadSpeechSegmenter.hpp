#pragma once

#include "engine/VAD/VadResult.hpp"
#include "engine/VAD/VadSegment.hpp"
#include "engine/VAD/VadSegmentationConfig.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tessaro {

// A half-open range of samples.
struct VadSampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const VadSampleRange&) const = default;
};

// Speech ranges of a recording scored in consecutive 4096-sample chunks: a
// hysteresis between `threshold` and its lower threshold, long speech split
// at its best silence, short speech dropped, the rest padded and clamped to
// 0…audioLengthSamples. Throws only std::invalid_argument for an invalid config.
std::vector<VadSampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                     std::int64_t audioLengthSamples, float threshold,
                                                     const VadSegmentationConfig& config);

// The same ranges in seconds; empty without results or samples.
std::vector<VadSegment> segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples, float threshold,
                                      const VadSegmentationConfig& config);

}  // namespace tessaro
