#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro {

// seconds × sampleRate truncated toward zero; std::out_of_range names `what`
// when the product is not finite or does not fit 64 bits.
std::int64_t truncatedSampleCount(double seconds, double sampleRate, std::string_view what);

// A speech range in seconds.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    std::int64_t startSample(double sampleRate) const;
    std::int64_t endSample(double sampleRate) const;
    std::int64_t sampleCount(double sampleRate) const;

    bool operator==(const VadSegment&) const = default;
};

}  // namespace tessaro
