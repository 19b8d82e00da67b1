/*
 * Smooths a raw level into a slowly moving background floor and a 0...1 voice value, stepped by
 * elapsed time.
 */
#include "app/NotchVoiceEnvelope.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

constexpr double floorFallRate = 8;
constexpr double floorCreepRate = 0.05;
constexpr double attackRate = 22;
constexpr double releaseRate = 4.5;

}  // namespace

void NotchVoiceEnvelope::advance(double level, double elapsed, bool isListening) {
    if (!std::isfinite(level)) level = 0;
    // A negative gap counts as none, and a long gap is capped at maximumStep.
    const double dt = elapsed > 0 ? std::min(elapsed, maximumStep) : 0;

    double background = floor.value_or(level);
    // The floor falls fast toward quieter levels and creeps slowly toward louder ones; each factor
    // is capped at 1, so no step overshoots.
    background += (level - background) * std::min(1.0, (level < background ? floorFallRate : floorCreepRate) * dt);
    floor = background;

    // For example, level 0.3 over floor 0.07 gives (0.3 − 0.07 − 0.04) / 0.38 = 0.5.
    const double target = isListening ? std::clamp((level - background - 0.04) / 0.38, 0.0, 1.0) : 0;
    voice += std::min(1.0, dt * (voice < target ? attackRate : releaseRate)) * (target - voice);
    phase += dt * (1 + 2.2 * voice);
}

}  // namespace quenly
