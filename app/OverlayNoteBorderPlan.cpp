/*
 * Decides whether the daily-note border shows and whether it turns, and maps clock seconds to its
 * angle.
 */
#include "app/OverlayNoteBorderPlan.hpp"

#include <cmath>

namespace quenly {

std::optional<OverlayNoteBorderPlan> OverlayNoteBorderPlan::resolve(const DictationPhase& phase, bool isDailyNoteMode,
                                                                    bool reducesMotion) {
    const auto kind = phase.kind();
    if (!isDailyNoteMode || (kind != DictationPhase::Kind::recording && kind != DictationPhase::Kind::transcribing)) {
        return std::nullopt;
    }
    return OverlayNoteBorderPlan{!reducesMotion};
}

double OverlayNoteBorderPlan::timelineAngle(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    double turn = std::fmod(seconds, turnSeconds);
    // fmod keeps the sign of its first argument, so a negative reading is shifted into range:
    // -1.75 gives -1.75, then 5.25, so 270 degrees; 10.5 gives 3.5, so 180.
    if (turn < 0) turn += turnSeconds;
    return turn / turnSeconds * 360;
}

}  // namespace quenly
