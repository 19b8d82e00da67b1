/*
 * Provides shared rounded-rectangle painting. roundedShape builds the path that both the surface
 * fill and the inner borders use, and each painter helper saves and restores the painter so
 * callers keep their own state.
 */
#include "app/ui/MainSurface.hpp"

#include <QPainter>

#include <cmath>

namespace quenly {

QPainterPath roundedShape(const QRectF& rect, double radius) {
    // NaN, infinity and negative radii all become 0, which gives square corners.
    const double r = std::isfinite(radius) && radius > 0 ? radius : 0;
    QPainterPath path;
    path.addRoundedRect(rect, r, r);
    return path;
}

void paintMainSurface(QPainter& painter, const QRectF& rect, const MainWindowTheme& theme, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedShape(rect, radius);
    painter.fillPath(shape, ultraThinMaterial(theme.colorScheme));
    painter.fillPath(shape, theme.surfaceTint());
    painter.restore();
}

void paintMainSurfaceBorder(QPainter& painter, const QRectF& rect, const MainWindowTheme& theme, double radius) {
    paintInnerBorder(painter, rect, radius, theme.hairline());
}

void paintInnerBorder(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so insetting by half the width keeps the whole stroke inside
    // rect. The radius shrinks by the same inset so the curve stays parallel to the outer edge;
    // radius 8 and width 1 give 7.5.
    const double inset = width / 2;
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedShape(rect.adjusted(inset, inset, -inset, -inset), radius - inset));
    painter.restore();
}

}  // namespace quenly
