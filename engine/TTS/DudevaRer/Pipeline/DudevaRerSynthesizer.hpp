#pragma once

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSampleSink.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerStageModels.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesisResult.hpp"

#include <cstdint>
#include <span>
#include <stop_token>

namespace tessaro {

// The legacy Kokoro chain: seven stage models run one after another on one chunk.
class DudevaRerSynthesizer {
public:
    // Blocking. `inputIds` include the start and end tokens; both style halves
    // hold 128 values. Throws DudevaRerError, the array errors of the inputs,
    // or CancellationError once `stop` is requested (checked between stages).
    // With a `sink` the samples go there and the result's are empty.
    static DudevaRerSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                               std::span<const float> styleTimbre, float speed,
                                               const DudevaRerStageModels& store, std::stop_token stop = {},
                                               DudevaRerSampleSink* sink = nullptr);
};

}  // namespace tessaro
