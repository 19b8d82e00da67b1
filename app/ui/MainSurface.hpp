#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace quenly {

// A rounded rectangle; a negative or undefined radius counts as 0.
QPainterPath roundedShape(const QRectF& rect, double radius);

// The shared surface: the ultra-thin material tinted with the theme's surface tint, and a
// 1-point inner border in the rule colour.
void paintMainSurface(QPainter& painter, const QRectF& rect, const MainWindowTheme& theme, double radius);
void paintMainSurfaceBorder(QPainter& painter, const QRectF& rect, const MainWindowTheme& theme, double radius);

// A 1-point border drawn inside the shape's edge.
void paintInnerBorder(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width = 1);

}  // namespace quenly
