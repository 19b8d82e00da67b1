#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// One segmentation window, as the segmentation stage hands it to the
// embedding stage.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    // [frame][class] normalised log-probabilities of the powerset classes.
    std::vector<std::vector<float>> logProbs;
    // [frame][local speaker]: 1.0 active, 0.0 not.
    std::vector<std::vector<float>> speakerWeights;
};

}  // namespace tessaro
