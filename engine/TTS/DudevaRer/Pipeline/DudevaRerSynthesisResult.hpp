#pragma once

#include "engine/TTS/DudevaRer/Pipeline/DudevaRerStageTimings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// The outcome of one chain run, or of the chunks of one synthesis joined.
struct DudevaRerSynthesisResult {
    std::vector<float> samples;
    int sampleRate = 24000;
    std::int64_t encoderTokens = 0;
    std::int64_t acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    DudevaRerStageTimings timings;
    bool usedFastVocoder = false;

    double durationSeconds() const { return static_cast<double>(samples.size()) / sampleRate; }

    // Joins results in order; each chunk keeps its start and end tokens.
    static DudevaRerSynthesisResult concatenating(const std::vector<DudevaRerSynthesisResult>& results);
};

}  // namespace tessaro
