/*
 * Maps an activity type to a plain function pointer: the identity for sigmoids, a clamped log-odds
 * for logits.
 */
#include "engine/Diarizer/Core/DiarizerActivityType.hpp"

#include <cmath>

namespace tessaro {
namespace {

float identity(float p) { return p; }

// Clamping keeps the ratio finite: p = 0 gives about -13.8 and p = 1 about 13.8.
float logOdds(float p) {
    constexpr float lowest = 1e-6F;
    constexpr float highest = 0.999999F;
    if (p <= lowest) {
        p = lowest;
    } else if (p > highest) {
        p = highest;
    }
    return std::log(p / (1.0F - p));
}

}  // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
    return type == DiarizerActivityType::logits ? logOdds : identity;
}

}  // namespace tessaro
