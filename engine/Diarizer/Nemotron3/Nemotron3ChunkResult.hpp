#pragma once

#include <cstdint>
#include <vector>

namespace tessaro {

// Speaker probabilities of one stretch of audio on the 10 ms grid.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities;  // frameCount x numSpeakers, each in 0 ... 1
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;

    bool operator==(const Nemotron3ChunkResult&) const = default;
};

}  // namespace tessaro
