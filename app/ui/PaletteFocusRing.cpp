#include "app/ui/PaletteFocusRing.hpp"

#include "app/ui/MainSurface.hpp"

#include <QPainter>

#include <algorithm>

namespace quenly {

void paintPaletteFocusRing(QPainter& painter, const QRectF& view, const MainWindowTheme& theme, double radius,
                           double opacity) {
    if (opacity <= 0) return;
    painter.save();
    painter.setOpacity(painter.opacity() * std::min(opacity, 1.0));
    paintInnerBorder(painter, view.adjusted(-2, -2, 2, 2), std::max(radius, 0.0) + 2, theme.accentForeground(), 2);
    painter.restore();
}

}  // namespace quenly
