#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// One chunk's probabilities after the memory update: the core frames are
// final, the look-ahead frames provisional until the next chunk.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int numSpeakers = 0;

    std::int64_t confirmedFrameCount() const { return static_cast<std::int64_t>(confirmed.size()) / numSpeakers; }
    std::int64_t tentativeFrameCount() const { return static_cast<std::int64_t>(tentative.size()) / numSpeakers; }
};

}  // namespace tessaro
