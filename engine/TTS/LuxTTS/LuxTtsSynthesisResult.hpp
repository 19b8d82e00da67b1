#pragma once

#include "engine/TTS/LuxTTS/LuxTtsConstants.hpp"

#include <cstdint>
#include <vector>

namespace tessaro {

// One synthesis pass's audio (mono, within ±1) and its frame counts.
struct LuxTtsSynthesisResult {
    std::vector<float> samples;
    std::int64_t sampleRate = LuxTtsConstants::outputSampleRate;
    std::int64_t promptFrames = 0;
    std::int64_t generatedFrames = 0;
    std::int64_t featuresLength = 0;
    // Filled by the manager; 0 from a pass.
    std::int64_t redraws = 0;
    std::int64_t residualPauses = 0;
};

}  // namespace tessaro
