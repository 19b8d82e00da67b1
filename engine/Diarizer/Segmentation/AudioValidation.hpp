#pragma once

#include "engine/Diarizer/AudioValidationResult.hpp"

#include <span>

namespace tessaro {

// Checks of 16 kHz input audio and of speaker embeddings before use.
class AudioValidation {
public:
    // Issues, in order: shorter than 1 s, no samples, a level below 0.01 RMS.
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Non-empty, all finite, and a Euclidean norm above 0.1.
    bool validateEmbedding(std::span<const float> embedding) const;
};

}  // namespace tessaro
