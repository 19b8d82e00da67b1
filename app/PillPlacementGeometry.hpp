#pragma once

#include "app/Domain.hpp"
#include "platform/ui/ScreenGeometry.hpp"

#include <optional>
#include <vector>

namespace quenly {

// Where the pill's panel goes. Positions are panel origins (bottom-left corners, y upwards);
// a placement holds fractions of a visible frame's free area, the origins that keep the
// panel inside it.
struct PillPlacementGeometry {
    using Point = platform::ui::Point;
    using Rect = platform::ui::Rect;
    using Size = platform::ui::Size;

    static constexpr Size panelSize{218, 60};
    static constexpr double defaultBottomMargin = 28;
    static constexpr double guideInset = 28;
    static constexpr double magnetReach = 44;

    // The saved place, or centred 28 points above the bottom without one. A fraction outside
    // 0...1 (a hand-edited setting) is clamped, and a placement that is not finite counts as
    // none.
    static Point origin(const std::optional<OverlayPlacement>& placement, const Rect& visibleFrame, Size panel);
    // The inverse of origin(): 0.5 on an axis without free room; clamped to 0...1.
    static OverlayPlacement placement(Point origin, const Rect& visibleFrame, Size panel);
    // Each coordinate held inside the free area.
    static Point clamped(Point origin, const Rect& visibleFrame, Size panel);
    // The 13 guide origins: bottom row (left, third, centre, two-thirds, right), top row the
    // same, middle row (left, centre, right).
    static std::vector<Point> guides(const Rect& visibleFrame, Size panel);
    // The nearest guide within 44 points; the earlier one on a tie.
    static std::optional<std::size_t> magnetizedGuide(Point origin, const std::vector<Point>& guides);
    // That guide's origin, or `origin` when none is within reach.
    static Point restingOrigin(Point origin, const std::vector<Point>& guides);

private:
    static Rect freeArea(const Rect& visibleFrame, Size panel);
};

}  // namespace quenly
