#pragma once

#include <QPainterPath>
#include <QRectF>

class QBrush;
class QPainter;

namespace platform::ui {

// Rounded rectangles whose corners bend without a kink: each corner leaves its straight edges
// along a curve whose bend grows until it meets a circular arc of the radius, so a corner takes
// up 1.6 times the radius of each edge. Where the sides are too short for that, the easing
// shrinks, down to plain circular corners, as in a capsule.
class ContinuousCorners {
public:
    // The radius is held to half the shorter side; 0 or less gives the plain rectangle.
    static QPainterPath roundedRect(const QRectF& rect, double radius);
    static QPainterPath capsule(const QRectF& rect);
    // A border `width` wide inside the shape's edge: the shape inset by half the width, stroked.
    static void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QBrush& brush, double width);
};

}  // namespace platform::ui
