#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "engine/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "engine/Diarizer/Sortformer/StreamingUpdateResult.hpp"
#include "engine/Shared/AppLogger.hpp"

namespace tessaro {

// Moves each chunk's embeddings through the FIFO into the speaker cache and
// compresses the cache per speaker, keeping the frames that are most
// confidently one speaker's plus a few mean-silence rows per speaker.
class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(const SortformerConfig& config);

    // `chunk`: the chunk's embedding rows with their context; `preds`: the
    // model's probabilities for cache, FIFO and chunk frames in that order.
    // The state's lengths must be those the model ran with. Throws
    // insufficientPredsLength or insufficientChunkLength; only the FIFO
    // probability refresh is kept then.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    static std::vector<float> applySigmoid(std::span<const float> values);

private:
    struct TopK {
        std::vector<std::int64_t> indices;
        std::vector<bool> isDisabled;
    };

    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
    std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    void disableLowScores(std::span<const float> preds, std::vector<float>& scores, std::int64_t frameCount,
                          std::int64_t minPosScores) const;
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                         float scaleFactor) const;
    TopK getTopKIndices(const std::vector<float>& scores, std::int64_t frameCount, std::int64_t k) const;

    AppLogger logger;
    SortformerConfig config;
};

}  // namespace tessaro
