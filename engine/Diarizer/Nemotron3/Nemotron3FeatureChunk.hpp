#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// One model input of mel frames: left context, core and right context, then
// zeros up to the chunk's capacity.
struct Nemotron3FeatureChunk {
    std::vector<float> features;  // chunkMelFrames x melFeatures, row-major
    std::int64_t length = 0;       // valid mel frames at the start
    std::int64_t leftOffset = 0;   // mel frames of left context
    std::int64_t rightOffset = 0;  // mel frames of right context after the core

    bool operator==(const Nemotron3FeatureChunk&) const = default;
};

}  // namespace tessaro
