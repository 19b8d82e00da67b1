#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"

namespace tessaro {

// One chunk of mel frames with its context; offsets count mel frames.
struct SortformerChunk {
    std::vector<float> features;
    std::int64_t chunkLength = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
};

// Cuts a whole recording's log-mel features into model chunks. Counts are
// mel frames. Chunks with a full core and look-ahead come first; the frames
// after them follow as final chunks with as much core and look-ahead as exist,
// so the end of the recording is never dropped.
struct SortformerFeatureLoader {
    // Features of 16 kHz audio in centred framing.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk, or none once every frame was cut.
    std::optional<SortformerChunk> next();

    std::int64_t numChunks = 0;  // chunks with a full core and look-ahead
    std::int64_t lc = 0;
    std::int64_t rc = 0;
    std::int64_t chunkLen = 0;
    std::int64_t melFeatures = 0;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;
};

// Model frames of context for mel offsets: the left rounds to nearest, the right up.
std::int64_t sortformerLeftContextFrames(std::int64_t leftOffset);
std::int64_t sortformerRightContextFrames(std::int64_t rightOffset);

}  // namespace tessaro
