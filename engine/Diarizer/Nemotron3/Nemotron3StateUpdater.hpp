#pragma once

#include "engine/Diarizer/Nemotron3/Nemotron3ChunkResult.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tessaro {

// Folds one model step into the speaker cache and FIFO: the chunk's valid
// frames join the FIFO, an overflowing FIFO moves its oldest frames into the
// cache, and a cache that would outgrow its capacity is compressed to the
// frames that best represent each speaker, padded with the silence embedding.
class Nemotron3StateUpdater {
public:
    // invalidState unless the silence embedding holds preEncoderDims values.
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // `predictions` and `highResPredictions` are the step's outputs in packed
    // order (cache, FIFO, chunk rows); lc and rc the chunk's actual contexts.
    // Returns the chunk's valid probabilities on the 10 ms grid. Inputs
    // shorter than the step's own sizes, or a state not at capacity, fail
    // with invalidState naming the sizes, before anything changes.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                std::int64_t chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, std::int64_t lc, std::int64_t rc) const;

    const Nemotron3Config& config() const { return config_; }

private:
    struct Frames {
        std::vector<float> embeddings;   // rows of preEncoderDims
        std::vector<float> predictions;  // rows of numSpeakers
    };

    void requireConsistent(const Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                           std::span<const float> predictions, std::span<const float> highResPredictions,
                           std::int64_t lc, std::int64_t rc, std::int64_t valid) const;
    std::vector<float> scores(std::span<const float> predictions, std::int64_t frames) const;
    // Exactly spkcacheLen rows chosen from the candidates' frames.
    Frames compress(const Frames& candidates) const;

    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

}  // namespace tessaro
