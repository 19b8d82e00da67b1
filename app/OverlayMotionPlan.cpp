/*
 * Picks the collapse style and duration in seconds for showing and hiding the pill.
 */
#include "app/OverlayMotionPlan.hpp"

namespace quenly {

OverlayMotionPlan OverlayMotionPlan::show(bool reducesMotion) {
    return reducesMotion ? OverlayMotionPlan{OverlayCollapse::fade, 0.08} : OverlayMotionPlan{OverlayCollapse::genie, 0.18};
}

OverlayMotionPlan OverlayMotionPlan::hide(const DictationPhase& lastVisiblePhase, bool reducesMotion) {
    // A cancel leaves in 0.07 seconds either way; an ordinary hide takes 0.12 against a show's
    // 0.18, and reduced motion fades over 0.08.
    if (lastVisiblePhase.kind() == DictationPhase::Kind::cancelled) {
        return {reducesMotion ? OverlayCollapse::fade : OverlayCollapse::quick, 0.07};
    }
    return reducesMotion ? OverlayMotionPlan{OverlayCollapse::fade, 0.08} : OverlayMotionPlan{OverlayCollapse::genie, 0.12};
}

}  // namespace quenly
