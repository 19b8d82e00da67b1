/*
 * Decides which controls the pill expands to, and how far and how fast their fill grows.
 */
#include "app/OverlayControls.hpp"

namespace quenly {

std::optional<OverlayControls> OverlayControlsRule::resolve(const DictationPhase& phase, bool isPaused,
                                                            bool isHovered) {
    switch (phase.kind()) {
        case DictationPhase::Kind::recording:
            // Paused wins over hover, so a paused recording shows Resume even without the pointer.
            if (isPaused) return OverlayControls::paused;
            if (isHovered) return OverlayControls::recording;
            return std::nullopt;
        case DictationPhase::Kind::transcribing:
            if (isHovered) return OverlayControls::transcribing;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

double OverlayControlsRule::fillFraction(OverlayControls controls) {
    return controls == OverlayControls::recording ? 0.5 : 1.0;
}

// A full-width fill takes 0.17 seconds; the half-width Pause and Cancel fill (0.5) takes 0.14.
double OverlayControlsRule::fillDuration(double fraction) { return fraction >= 1 ? 0.17 : 0.14; }

}  // namespace quenly
