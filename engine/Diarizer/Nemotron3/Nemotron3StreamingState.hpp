#pragma once

#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <cstdint>
#include <vector>

namespace tessaro {

// The speaker cache and FIFO carried from chunk to chunk. Every array keeps
// its capacity size: the first `…Length` rows are valid, the rest are zero.
struct Nemotron3StreamingState {
    // Empty, sized for the configuration.
    explicit Nemotron3StreamingState(const Nemotron3Config& config);

    bool operator==(const Nemotron3StreamingState&) const = default;

    std::vector<float> spkcache;       // spkcacheLen x preEncoderDims
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;  // spkcacheLen x numSpeakers
    bool spkcacheCompressed = false;   // from the first compression on, spkcachePreds are authoritative
    std::vector<float> fifo;           // fifoLen x preEncoderDims, oldest first
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds;      // fifoLen x numSpeakers
};

}  // namespace tessaro
