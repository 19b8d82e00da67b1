#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// One local speaker's embedding in one window, with its place in time.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;  // first frame weighted above 0.001, else 0
    std::int64_t endFrame = 0;    // last such frame, inclusive
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

}  // namespace tessaro
