/*
 * Pushes a motion plan and the revealed flag into the view's published values.
 */
#include "app/OverlayPresentationModel.hpp"

namespace quenly {

void OverlayPresentationModel::apply(const OverlayMotionPlan& plan, bool revealed) {
    collapse.set(plan.collapse);
    duration.set(plan.duration);
    isRevealed.set(revealed);
}

}  // namespace quenly
