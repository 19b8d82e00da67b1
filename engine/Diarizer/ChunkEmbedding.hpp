#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// One local speaker's embedding of one chunk, exported for analysis.
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    // Filled by the offline diarizer only.
    std::vector<double> rho128;

    // An object whose keys are the field names.
    std::string encodeJson() const;
    // Requires every key with its type (std::invalid_argument otherwise).
    static ChunkEmbedding decodeJson(std::string_view json);

    bool operator==(const ChunkEmbedding&) const = default;
};

}  // namespace tessaro
