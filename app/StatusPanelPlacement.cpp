/*
 * Computes the status panel's size and frame from plain geometry; finiteFrame runs frame and
 * rejects any result with a non-finite coordinate.
 */
#include "app/StatusPanelPlacement.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

using platform::ui::Rect;
using platform::ui::Size;

Rect StatusPanelPlacement::frame(const Rect& anchorFrame, const Size& panelSize, const Rect& visibleFrame) {
    const double w = panelSize.width;
    const double h = panelSize.height;
    const double lowX = visibleFrame.minX() + 8;
    // highX never drops below lowX, so on a narrow frame the clamp lands on lowX. Example: minX 0,
    // maxX 300, w 320 gives lowX 8 and highX max(8, -28) = 8.
    const double highX = std::max(lowX, visibleFrame.maxX() - 8 - w);
    const double x = std::min(std::max(anchorFrame.midX() - w / 2, lowX), highX);
    const double lowY = visibleFrame.minY() + 8;
    const double highY = std::max(lowY, visibleFrame.maxY() - 6 - h);
    // In y-up points the panel's top sits 6 below the anchor's bottom edge; on a short frame highY
    // yields to lowY.
    const double y = std::min(std::max(anchorFrame.minY() - 6 - h, lowY), highY);
    return {{x, y}, {w, h}};
}

Size StatusPanelPlacement::panelSize(double contentHeight) {
    if (!std::isfinite(contentHeight)) return {width, minimumHeight};
    return {width, std::clamp(contentHeight, minimumHeight, maximumHeight)};
}

std::optional<Rect> StatusPanelPlacement::finiteFrame(const Rect& anchorFrame, const Size& panelSize,
                                                      const Rect& visibleFrame) {
    const Rect placed = frame(anchorFrame, panelSize, visibleFrame);
    for (const double value : {placed.origin.x, placed.origin.y, placed.size.width, placed.size.height})
        if (!std::isfinite(value)) return std::nullopt;
    return placed;
}

}  // namespace quenly
