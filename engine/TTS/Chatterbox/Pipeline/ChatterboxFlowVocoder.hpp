#pragma once

#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace platform::ml

// The second half of every Chatterbox synthesis: speech tokens to mel frames
// with the voice's prompt, then mel frames to 24 kHz audio. Both synthesisers
// share it; only the buckets differ.
namespace tessaro::ChatterboxFlowVocoder {

struct Buckets {
    std::int64_t tokens;     // the flow's token length
    std::int64_t melFrames;  // the flow's and vocoder's frame length
};

// The flow's "mel" output for the voice's prompt tokens followed by
// `speechTokens`; the caller keeps prompt + speech tokens within the bucket.
// Draws 2 × 80 × 2(P + T) values of `rng`.
std::shared_ptr<platform::ml::MLMultiArray> runFlow(platform::ml::MLModel& flow,
                                                    const ChatterboxTables::Voice& voice,
                                                    const std::vector<std::int64_t>& speechTokens, Buckets buckets,
                                                    SplitMix64& rng);

// `melFrames` new frames after the prompt's, voiced with 8 random phases and a
// bucket of noise; the audio is trimmed to the new frames and its first 40 ms
// silenced and faded in.
std::vector<float> runVocoder(platform::ml::MLModel& vocoder, const platform::ml::MLMultiArray& mel,
                              std::int64_t promptTokens, std::int64_t melFrames, Buckets buckets, SplitMix64& rng);

}  // namespace tessaro::ChatterboxFlowVocoder
