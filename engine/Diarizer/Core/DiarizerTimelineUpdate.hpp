#pragma once

#include <vector>

#include "engine/Diarizer/Core/DiarizerChunkResult.hpp"
#include "engine/Diarizer/Core/DiarizerSegment.hpp"

namespace tessaro {

// What one timeline update produced, segments in emission order.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

}  // namespace tessaro
