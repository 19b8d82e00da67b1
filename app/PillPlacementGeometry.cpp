/*
 * Converts between the pill's saved placement fractions and origins inside a visible frame, and
 * builds the guide origins a dragged pill snaps to. The free area is the frame shrunk by the panel
 * size, so an origin inside it keeps the whole panel within the frame. origin() and placement()
 * map between that area and 0...1 fractions. Origins from origin() and guides() are rounded to
 * whole points.
 */
#include "app/PillPlacementGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

// Halves away from zero.
double rounded(double value) { return std::round(value); }

// No room on an axis (the panel fills the frame) gives 0.5. Otherwise, offset 150 in room 300
// gives 0.5, and offset -20 gives 0.
double fraction(double offset, double room) { return room > 0 ? std::clamp(offset / room, 0.0, 1.0) : 0.5; }

}  // namespace

PillPlacementGeometry::Rect PillPlacementGeometry::freeArea(const Rect& visibleFrame, Size panel) {
    // A panel larger than the frame gives a zero extent rather than a negative one, so the area
    // shrinks to its origin on that axis.
    return {visibleFrame.origin,
            {std::max(0.0, visibleFrame.size.width - panel.width), std::max(0.0, visibleFrame.size.height - panel.height)}};
}

PillPlacementGeometry::Point PillPlacementGeometry::origin(const std::optional<OverlayPlacement>& placement,
                                                          const Rect& visibleFrame, Size panel) {
    if (!placement || !std::isfinite(placement->x) || !std::isfinite(placement->y)) {
        // Default example: frame x 0, width 1440, panel width 218 gives 720 - 109 = 611; y sits 28
        // above the frame's bottom.
        return {rounded(visibleFrame.midX() - panel.width / 2), rounded(visibleFrame.minY() + defaultBottomMargin)};
    }
    const Rect free = freeArea(visibleFrame, panel);
    // Example: free width 1440 - 218 = 1222; a placement x of 0.25 gives 305.5, which rounds to
    // 306.
    return {rounded(free.minX() + free.size.width * std::clamp(placement->x, 0.0, 1.0)),
            rounded(free.minY() + free.size.height * std::clamp(placement->y, 0.0, 1.0))};
}

OverlayPlacement PillPlacementGeometry::placement(Point origin, const Rect& visibleFrame, Size panel) {
    const Rect free = freeArea(visibleFrame, panel);
    return {fraction(origin.x - free.minX(), free.size.width), fraction(origin.y - free.minY(), free.size.height)};
}

PillPlacementGeometry::Point PillPlacementGeometry::clamped(Point origin, const Rect& visibleFrame, Size panel) {
    const Rect free = freeArea(visibleFrame, panel);
    return {std::min(std::max(origin.x, free.minX()), free.maxX()), std::min(std::max(origin.y, free.minY()), free.maxY())};
}

std::vector<PillPlacementGeometry::Point> PillPlacementGeometry::guides(const Rect& frame, Size panel) {
    const double w = panel.width;
    const double h = panel.height;
    const double left = frame.minX() + guideInset;
    // third and twoThirds centre the panel on the frame's thirds, for example 480 - 109 = 371 for
    // width 1440, while left and right keep guideInset from the edges.
    const double third = frame.minX() + frame.size.width / 3 - w / 2;
    const double centre = frame.midX() - w / 2;
    const double twoThirds = frame.minX() + 2 * frame.size.width / 3 - w / 2;
    const double right = frame.maxX() - guideInset - w;
    const double bottom = frame.minY() + guideInset;
    const double middle = frame.midY() - h / 2;
    const double top = frame.maxY() - guideInset - h;
    std::vector<Point> result;
    // Index order: 0...4 the bottom row, 5...9 the top row, 10...12 the middle row.
    for (const double y : {bottom, top})
        for (const double x : {left, third, centre, twoThirds, right}) result.push_back({x, y});
    for (const double x : {left, centre, right}) result.push_back({x, middle});
    for (Point& point : result) point = {rounded(point.x), rounded(point.y)};
    return result;
}

std::optional<std::size_t> PillPlacementGeometry::magnetizedGuide(Point origin, const std::vector<Point>& guides) {
    std::optional<std::size_t> nearest;
    double nearestDistance = 0;
    for (std::size_t index = 0; index < guides.size(); ++index) {
        const double distance = std::hypot(guides[index].x - origin.x, guides[index].y - origin.y);
        // Guides beyond magnetReach are skipped; the strict < keeps the earlier index when
        // distances are equal.
        if (distance > magnetReach) continue;
        if (!nearest || distance < nearestDistance) {
            nearest = index;
            nearestDistance = distance;
        }
    }
    return nearest;
}

PillPlacementGeometry::Point PillPlacementGeometry::restingOrigin(Point origin, const std::vector<Point>& guides) {
    const auto guide = magnetizedGuide(origin, guides);
    return guide ? guides[*guide] : origin;
}

}  // namespace quenly
