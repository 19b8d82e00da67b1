#pragma once

#include <cstdint>

#include "engine/Diarizer/Core/DiarizerPredictions.hpp"

namespace tessaro {

// One block of frame-major predictions handed to a timeline: finalized frames,
// which will not change, then tentative frames that the next block replaces.
// Copies share the prediction values.
struct DiarizerChunkResult {
    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t startFrame, DiarizerPredictions finalizedPredictions,
                        std::int64_t finalizedFrameCount, DiarizerPredictions tentativePredictions,
                        std::int64_t tentativeFrameCount);

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // The value of a frame counted from the chunk's start; 0 outside the block.
    float probability(int speaker, std::int64_t frame, int numSpeakers) const;
    float tentativeProbability(int speaker, std::int64_t frame, int numSpeakers) const;

    DiarizerPredictions finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0;  // stream frame of the first finalized frame
    DiarizerPredictions tentativePredictions;
    std::int64_t tentativeFrameCount = 0;
};

}  // namespace tessaro
