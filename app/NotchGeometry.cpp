/*
 * Finds the notch from a screen's description and places the overlay panel and bubbles relative to
 * it. Because y grows upwards, hanging rectangles subtract their height from the top.
 */
#include "app/NotchGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

NotchGeometry NotchGeometry::resolve(const platform::ui::Screen& screen) {
    const Rect& frame = screen.frame;
    // A hardware notch needs a top inset and both auxiliary widths. For example, 1512 wide with
    // 654 on each side gives a 204-point gap centred at minX + 756.
    if (screen.topInset > 0 && screen.auxiliaryTopLeftWidth && screen.auxiliaryTopRightWidth) {
        const double left = *screen.auxiliaryTopLeftWidth;
        const double gap = frame.size.width - left - *screen.auxiliaryTopRightWidth;
        if (gap > minimumHardwareGap)
            return {{gap, screen.topInset}, frame.minX() + left + gap / 2, frame.maxY(), true};
    }
    // Otherwise the virtual notch is as tall as the menu bar, but at least 26 points.
    const double menuBarHeight = frame.maxY() - screen.visibleFrame.maxY();
    return {{virtualWidth, std::max(virtualMinimumHeight, menuBarHeight)}, frame.midX(), frame.maxY(), false};
}

platform::ui::Rect NotchGeometry::panelFrame() const {
    const Size panel = panelSize();
    return {{std::round(midX - panel.width / 2), top - panel.height}, panel};
}

platform::ui::Rect NotchGeometry::hangingRect(Size bubble) const {
    return {{midX - bubble.width / 2, top - bubble.height}, bubble};
}

}  // namespace quenly
