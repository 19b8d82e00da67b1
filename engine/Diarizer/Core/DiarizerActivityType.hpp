#pragma once

namespace tessaro {

// How a prediction value becomes a segment's activity.
enum class DiarizerActivityType {
    sigmoids,  // the value unchanged
    logits,    // the log-odds of the value, clamped to [1e-6, 0.999999] first
};

using DiarizerActivityFunction = float (*)(float);

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

}  // namespace tessaro
