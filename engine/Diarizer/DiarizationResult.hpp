#pragma once

#include "engine/Diarizer/ChunkEmbedding.hpp"
#include "engine/Diarizer/PipelineTimings.hpp"
#include "engine/Diarizer/TimedSpeakerSegment.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// What a whole-recording diarization returns; each producer says when it
// fills the optional fields.
struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace tessaro
