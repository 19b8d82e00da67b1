#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// The segmentation of a whole recording, window by window.
struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // [window][frame][class]
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // [window][frame][local speaker]
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;  // seconds
    double frameDuration = 0;
};

}  // namespace tessaro
