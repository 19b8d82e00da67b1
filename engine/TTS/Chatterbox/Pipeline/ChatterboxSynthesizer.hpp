#pragma once

#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tessaro {

struct ChatterboxModels;

// One multilingual Chatterbox synthesis over a loaded model set: text ids
// after the voice's conditioning, one prefill, speech tokens drawn one at a
// time through the stateful decode, then flow and vocoder. Keeps nothing
// between calls; one SplitMix64 runs through the whole synthesis.
class ChatterboxSynthesizer {
public:
    struct Result {
        std::vector<float> samples;  // 24 kHz mono
        std::int64_t speechTokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t drawnTokenCount = 0;  // the end-of-speech token included when drawn
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models) : models_(std::move(models)) {}

    // Throws ChatterboxError for an unsupported language, a text or generation
    // too long for the windows and unusable model outputs; std::invalid_argument
    // for a sampling value that is NaN or infinite, a repetition penalty at or
    // below 0 or a minP above 1, before any model runs.
    Result synthesize(std::string_view text, std::string_view language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

    // Repetition penalty, temperature, softmax, min-p and top-p over `logits`
    // (left holding the probabilities), then one uniform draw.
    static std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                               float temperature, float repetitionPenalty, float minP, float topP, SplitMix64& rng);

private:
    std::shared_ptr<const ChatterboxModels> models_;
};

}  // namespace tessaro
