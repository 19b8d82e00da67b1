/*
 * Paints a pressable control's state. paintBackground fills the rounded shape with the colour that
 * fillColor picks, and paintBorder strokes the selection border inside that shape; each scales the
 * painter's opacity and restores the painter afterwards.
 */
#include "app/ui/MainPressableButtonStyle.hpp"

#include "app/ui/MainSurface.hpp"

#include <QPainter>

namespace quenly {

QColor MainPressableButtonStyle::fillColor(bool isPressed) const {
    if (isPressed) return theme.pressedFill();
    return isSelected ? theme.selectionFill() : theme.hoverFill();
}

void MainPressableButtonStyle::paintBackground(QPainter& painter, const QRectF& shape, bool isPressed,
                                               double fillOpacity) const {
    // A zero or negative opacity skips the save and the painting entirely.
    if (fillOpacity <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplying keeps any opacity the caller already applied: an inherited 0.5 times a fill
    // opacity of 0.4 paints at 0.2.
    painter.setOpacity(painter.opacity() * fillOpacity);
    painter.fillPath(roundedShape(shape, radius), fillColor(isPressed));
    painter.restore();
}

void MainPressableButtonStyle::paintBorder(QPainter& painter, const QRectF& shape, double opacity) const {
    if (!isSelected || opacity <= 0) return;
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    paintInnerBorder(painter, shape, radius, theme.selectionStroke());
    painter.restore();
}

}  // namespace quenly
