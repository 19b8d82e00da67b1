#pragma once

#include "app/OverlayMotionPlan.hpp"
#include "app/Spring.hpp"

namespace quenly {

// How the pill is drawn in its revealed pose and in each collapsed pose: scaled about its
// bottom centre, moved down, faded.
struct OverlayPose {
    double scaleX = 1;
    double scaleY = 1;
    double offsetDown = 0;  // points
    double opacity = 1;

    static OverlayPose of(bool isRevealed, OverlayCollapse collapse);
    // The pose `fraction` of the way from `from` to `to`.
    static OverlayPose between(const OverlayPose& from, const OverlayPose& to, double fraction);
    // Revealing decelerates sharply into place; collapsing accelerates away.
    static CubicTimingCurve curve(bool towardsRevealed);

    bool operator==(const OverlayPose&) const = default;
};

}  // namespace quenly
