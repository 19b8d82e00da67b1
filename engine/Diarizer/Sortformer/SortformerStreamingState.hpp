#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"

namespace tessaro {

// The streaming model's memory: a speaker cache of chosen past embedding
// frames, a FIFO of the newest ones, and the running mean of silent frames.
// Embeddings are frame-major rows of preEncoderDims values, probabilities
// rows of numSpeakers values.
struct SortformerStreamingState {
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Releases the storage; a cleaned state is rebuilt before its next update.
    void cleanup();

    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    // Absent until the cache first overflows.
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    // Absent until the first update.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;
};

}  // namespace tessaro
