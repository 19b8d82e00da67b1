#pragma once

#include "app/Domain.hpp"

namespace quenly {

// How the pill leaves the screen, and which collapsed pose it is revealed from.
enum class OverlayCollapse {
    genie,  // shrinks towards its bottom centre, slides down and fades: every ordinary show and hide
    quick,  // fades while sliding a little down: a cancelled dictation
    fade,   // only fades: whenever the desktop asks for reduced motion
};

struct OverlayMotionPlan {
    OverlayCollapse collapse = OverlayCollapse::genie;
    double duration = 0.18;  // seconds

    // Showing the pill, and the start of arranging it.
    static OverlayMotionPlan show(bool reducesMotion);
    // Hiding it after it last showed `lastVisiblePhase`.
    static OverlayMotionPlan hide(const DictationPhase& lastVisiblePhase, bool reducesMotion);

    bool operator==(const OverlayMotionPlan&) const = default;
};

}  // namespace quenly
