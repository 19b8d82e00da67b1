#pragma once

#include "app/Domain.hpp"

#include <optional>

namespace quenly {

// The turning border of a daily-note dictation.
struct OverlayNoteBorderPlan {
    static constexpr double turnSeconds = 7;

    bool isAnimated = true;

    // Only while a daily-note dictation records or transcribes; it stands still under reduced
    // motion.
    static std::optional<OverlayNoteBorderPlan> resolve(const DictationPhase& phase, bool isDailyNoteMode,
                                                        bool reducesMotion);
    // The gradient's start in degrees at a clock reading: one turn every 7 seconds.
    static double timelineAngle(double seconds);

    bool operator==(const OverlayNoteBorderPlan&) const = default;
};

}  // namespace quenly
