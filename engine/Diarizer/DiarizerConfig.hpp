#pragma once

#include "engine/Shared/StoredDefaults.hpp"

#include <cstdint>

namespace tessaro {

// The chunked diarizer's settings.
struct DiarizerConfig {
    float clusteringThreshold = StoredDefaults::DiarizerConfig::clusteringThreshold;
    float minSpeechDuration = StoredDefaults::DiarizerConfig::minSpeechDuration;
    // Handed to the speaker database, which carries it without applying it.
    float minEmbeddingUpdateDuration = StoredDefaults::DiarizerConfig::minEmbeddingUpdateDuration;
    // Carried only: no operation of the chunked diarizer reads it.
    float minSilenceGap = StoredDefaults::DiarizerConfig::minSilenceGap;
    // Carried only: no operation of the chunked diarizer reads it.
    std::int64_t numClusters = StoredDefaults::DiarizerConfig::numClusters;
    float minActiveFramesCount = StoredDefaults::DiarizerConfig::minActiveFramesCount;
    bool debugMode = false;
    float chunkDuration = StoredDefaults::DiarizerConfig::chunkDuration;
    float chunkOverlap = 0.0f;
    bool exposeChunkEmbeddings = false;

    static DiarizerConfig defaultConfig() { return {}; }

    bool operator==(const DiarizerConfig&) const = default;
};

}  // namespace tessaro
