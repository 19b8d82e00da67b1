#pragma once

#include "engine/Shared/DiarizerError.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace tessaro {

// Embeddings that speakers keep are stored as JSON, which has no NaN or
// infinity: one that holds either is refused where it enters, or the stored
// speakers could not be read back.
struct FiniteEmbedding {
    // The embedding itself, once it is known to be finite.
    static std::span<const float> checked(std::span<const float> embedding) {
        if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
            throw DiarizerError::processingFailed("Embedding contains NaN or Inf");
        }
        return embedding;
    }
};

}  // namespace tessaro
