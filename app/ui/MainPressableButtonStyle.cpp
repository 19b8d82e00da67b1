#include "app/ui/MainPressableButtonStyle.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quenly {

QColor MainPressableButtonStyle::fillColor(bool isPressed) const {
    if (isPressed) return theme.pressedFill();
    return isSelected ? theme.selectionFill() : theme.hoverFill();
}

void MainPressableButtonStyle::paintBackground(QPainter& painter, const QRectF& shape, bool isPressed,
                                               double fillOpacity) const {
    if (fillOpacity <= 0) return;
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.save();
    painter.setOpacity(painter.opacity() * fillOpacity);
    painter.fillPath(path, fillColor(isPressed));
    painter.restore();
}

void MainPressableButtonStyle::paintBorder(QPainter& painter, const QRectF& shape) const {
    if (!isSelected) return;
    QPainterPath path;
    path.addRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.save();
    painter.setPen(QPen(theme.selectionStroke(), 1));
    painter.drawPath(path);
    painter.restore();
}

}  // namespace quenly
