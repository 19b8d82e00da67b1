#pragma once

#include "app/OverlayMotionPlan.hpp"
#include "platform/runtime/Published.hpp"

#include <functional>

namespace quenly {

// What the pill's view shows, set by its controller. Main thread only.
class OverlayPresentationModel {
public:
    // The view animates between the collapsed pose of `collapse` and the revealed pose, over
    // `duration` seconds.
    platform::runtime::Published<bool> isRevealed{false};
    platform::runtime::Published<OverlayCollapse> collapse{OverlayCollapse::genie};
    platform::runtime::Published<double> duration{0.18};
    // The pointer is over the pill's hover zone: the view shows its controls.
    platform::runtime::Published<bool> isHovered{false};
    // The view shows its arranging surface.
    platform::runtime::Published<bool> isArranging{false};

    // Called by the view while arranging: its drag gesture and its finishing control.
    std::function<void()> dragChanged = [] {};
    std::function<void()> dragEnded = [] {};
    std::function<void()> finishArranging = [] {};

    // The collapse, then the duration, then the revealed flag, so that the view knows the
    // plan by the time the flag changes.
    void apply(const OverlayMotionPlan& plan, bool revealed);
};

}  // namespace quenly
