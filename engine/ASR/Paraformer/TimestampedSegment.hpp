#pragma once

#include <string>

namespace tessaro {

// One token or merged word of a transcript with its time in the audio, in seconds.
struct TimestampedSegment {
    double startTime = 0;
    double endTime = 0;
    std::string text;

    bool operator==(const TimestampedSegment&) const = default;
};

}  // namespace tessaro
