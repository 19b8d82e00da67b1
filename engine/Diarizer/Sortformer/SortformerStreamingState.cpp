/*
 * Sizes a fresh streaming state and releases its storage on cleanup.
 */
#include "engine/Diarizer/Sortformer/SortformerStreamingState.hpp"

namespace tessaro {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(SortformerConfig::preEncoderDims, 0.0F) {
    // The largest sizes an update works with, so updates do not reallocate.
    const auto dims = std::size_t{SortformerConfig::preEncoderDims};
    // std::max with 0 keeps a negative configured sum from becoming a huge unsigned size;
    // spkcacheLen 188 and period 144 reserve 332 rows.
    spkcache.reserve(static_cast<std::size_t>(std::max(0, config.spkcacheLen + config.spkcacheUpdatePeriod)) * dims);
    fifo.reserve(static_cast<std::size_t>(std::max(0, config.fifoLen + config.chunkLen)) * dims);
}

void SortformerStreamingState::cleanup() {
    spkcache = {};
    fifo = {};
    meanSilenceEmbedding = {};
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
}

}  // namespace tessaro
