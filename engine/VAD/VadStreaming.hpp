#pragma once

#include "engine/VAD/VadResult.hpp"
#include "engine/VAD/VadSegmentationConfig.hpp"
#include "engine/VAD/VadStreamResult.hpp"

#include <cstdint>
#include <optional>

namespace tessaro {

// One step of the start/end hysteresis once the chunk has been scored.
// `passedSamples` is the caller's chunk length; `decimals` asks for event
// times in seconds. Throws std::overflow_error when a position leaves 64 bits.
VadStreamResult advanceVadStream(const VadStreamState& state, const VadResult& scored, std::int64_t passedSamples,
                                 VadThresholds thresholds, const VadSampleCounts& counts,
                                 std::optional<int> decimals);

// Throws std::invalid_argument outside 0…15 decimal places.
void checkTimeResolution(int timeResolution);

}  // namespace tessaro
