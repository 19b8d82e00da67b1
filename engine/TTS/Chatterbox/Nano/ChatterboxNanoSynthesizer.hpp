#pragma once

#include "engine/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tessaro {

struct ChatterboxNanoModels;

// One Chatterbox Nano synthesis over a loaded model set: the voice's
// conditioning, the text and the start of speech in one prefill, speech tokens
// drawn one at a time through the stateful decode, three silence tokens, then
// flow and vocoder. Keeps nothing between calls; one SplitMix64 runs through
// the whole synthesis.
class ChatterboxNanoSynthesizer {
public:
    // The same counts and timings as a multilingual synthesis.
    using Result = ChatterboxSynthesizer::Result;

    explicit ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models)
        : models_(std::move(models)) {}

    // Throws ChatterboxError for a text or generation too long for the windows
    // and unusable model outputs; std::invalid_argument for a sampling value
    // that is NaN or infinite or a repetition penalty at or below 0, before any
    // model runs.
    Result synthesize(std::string_view text, float temperature, std::int64_t topK, float topP,
                      float repetitionPenalty, std::uint64_t seed) const;

    // Temperature, top-k, top-p and repetition penalty over `logits` (left
    // changed), then exactly one uniform draw. Returns the index drawn.
    static std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                               float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                               SplitMix64& rng);

private:
    std::shared_ptr<const ChatterboxNanoModels> models_;
};

}  // namespace tessaro
