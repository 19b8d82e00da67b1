/*
 * Allocates the speaker cache and FIFO arrays at their configured capacities, zero-filled, with
 * both lengths starting at zero.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

namespace tessaro {

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(static_cast<std::size_t>(config.spkcacheLen * Nemotron3Config::preEncoderDims), 0.0F),
      spkcachePreds(static_cast<std::size_t>(config.spkcacheLen * Nemotron3Config::numSpeakers), 0.0F),
      fifo(static_cast<std::size_t>(config.fifoLen * Nemotron3Config::preEncoderDims), 0.0F),
      fifoPreds(static_cast<std::size_t>(config.fifoLen * Nemotron3Config::numSpeakers), 0.0F) {}

}  // namespace tessaro
