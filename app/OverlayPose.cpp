/*
 * Gives the pill's scale, downward offset and opacity for the revealed and each collapsed pose,
 * blends two poses, and picks the timing curve for each direction.
 */
#include "app/OverlayPose.hpp"

namespace quenly {

OverlayPose OverlayPose::of(bool isRevealed, OverlayCollapse collapse) {
    if (isRevealed) return {};
    switch (collapse) {
        case OverlayCollapse::genie:
            return {0.44, 0.04, 14, 0};
        case OverlayCollapse::quick:
            return {1, 1, 5, 0};
        case OverlayCollapse::fade:
            break;
    }
    return {1, 1, 0, 0};
}

// Each field is mixed linearly: halfway from the genie pose {0.44, 0.04, 14, 0} to the revealed
// pose gives {0.72, 0.52, 7, 0.5}.
OverlayPose OverlayPose::between(const OverlayPose& from, const OverlayPose& to, double fraction) {
    const auto mix = [fraction](double a, double b) { return a + (b - a) * fraction; };
    return {mix(from.scaleX, to.scaleX), mix(from.scaleY, to.scaleY), mix(from.offsetDown, to.offsetDown),
            mix(from.opacity, to.opacity)};
}

CubicTimingCurve OverlayPose::curve(bool towardsRevealed) {
    return towardsRevealed ? CubicTimingCurve{0.16, 1, 0.3, 1} : CubicTimingCurve{0.7, 0, 0.84, 0};
}

}  // namespace quenly
