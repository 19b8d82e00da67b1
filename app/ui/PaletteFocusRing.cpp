#include "app/ui/PaletteFocusRing.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quenly {

void paintPaletteFocusRing(QPainter& painter, const QRectF& view, const MainWindowTheme& theme, double radius,
                           double opacity) {
    if (opacity <= 0) return;
    const QRectF outer = view.adjusted(-2, -2, 2, 2);
    QPainterPath ring;
    ring.addRoundedRect(outer, radius + 2, radius + 2);
    QPainterPath inner;
    inner.addRoundedRect(outer.adjusted(2, 2, -2, -2), radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(painter.opacity() * opacity);
    painter.fillPath(ring.subtracted(inner), theme.accentForeground());
    painter.restore();
}

}  // namespace quenly
