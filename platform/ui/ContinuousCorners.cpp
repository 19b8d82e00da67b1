#include "platform/ui/ContinuousCorners.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::ui {

namespace {

// How far the easing reaches along each edge beyond the radius, as a share of the radius.
constexpr double smoothing = 0.6;

// A corner seen from the edge that arrives at it: `along` points along that edge towards the
// corner, `across` along the edge that leaves it.
struct Corner {
    QPointF point;
    QPointF along;
    QPointF across;
    QPointF at(double alongOffset, double acrossOffset) const {
        return point + alongOffset * along + acrossOffset * across;
    }
};

// From the arriving edge, `extent` before the corner, to the leaving edge, `extent` after it:
// an easing cubic, the circular arc (one cubic, symmetric about the corner's diagonal) and the
// mirrored easing cubic.
void addCorner(QPainterPath& path, const Corner& corner, double radius, double extent, double smooth) {
    constexpr double pi = std::numbers::pi;
    const double arc = pi / 2 * (1 - smooth);
    const double arcSpan = std::sin(arc / 2) * radius * std::numbers::sqrt2;  // on each axis
    const double tangent = pi / 4 * smooth;  // the arc's slope where it starts
    const double c = radius * std::tan((pi / 2 - arc) / 4) * std::cos(tangent);
    const double d = c * std::tan(tangent);
    const double b = (extent - arcSpan - c - d) / 3;
    const double a = 2 * b;
    const double reach = extent - a - b - c;  // where the arc starts, before the corner
    const double handle = 4.0 / 3 * std::tan(arc / 4) * radius;
    const QPointF arcStart = corner.at(-reach, d);
    const QPointF arcEnd = corner.at(-d, reach);
    path.lineTo(corner.at(-extent, 0));
    path.cubicTo(corner.at(-extent + a, 0), corner.at(-extent + a + b, 0), arcStart);
    path.cubicTo(arcStart + handle * (std::cos(tangent) * corner.along + std::sin(tangent) * corner.across),
                 arcEnd - handle * (std::sin(tangent) * corner.along + std::cos(tangent) * corner.across), arcEnd);
    path.cubicTo(corner.at(0, extent - a - b), corner.at(0, extent - a), corner.at(0, extent));
}

}  // namespace

QPainterPath ContinuousCorners::roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const double budget = std::min(rect.width(), rect.height()) / 2;
    radius = std::min(radius, budget);
    if (!(radius > 0)) {
        path.addRect(rect);
        return path;
    }
    const double smooth = std::clamp(budget / radius - 1, 0.0, smoothing);
    const double extent = (1 + smooth) * radius;
    const Corner corners[] = {
        {rect.topRight(), {1, 0}, {0, 1}},
        {rect.bottomRight(), {0, 1}, {-1, 0}},
        {rect.bottomLeft(), {-1, 0}, {0, -1}},
        {rect.topLeft(), {0, -1}, {1, 0}},
    };
    path.moveTo(rect.left() + extent, rect.top());
    for (const Corner& corner : corners) addCorner(path, corner, radius, extent, smooth);
    path.closeSubpath();
    return path;
}

QPainterPath ContinuousCorners::capsule(const QRectF& rect) {
    return roundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

void ContinuousCorners::strokeInside(QPainter& painter, const QRectF& rect, double radius, const QBrush& brush,
                                     double width) {
    const double half = width / 2;
    painter.strokePath(roundedRect(rect.adjusted(half, half, -half, -half), radius - half), QPen(brush, width));
}

}  // namespace platform::ui
