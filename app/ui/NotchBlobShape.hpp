#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace quenly {

// The notch bubble's outline: hanging from the top edge with concave shoulders, rounded at the
// bottom, its lower part wobbling along its normals. Coordinates with y downwards.
struct NotchBlobShape {
    struct Sample {
        QPointF point;
        QPointF normal;  // unit length, outwards
        double distance = 0;  // along the outline from its start
    };

    static constexpr double sampleStep = 2.5;

    QSizeF bubbleSize;
    double amplitude = 0;
    double swell = 0;
    QSizeF notchSize;
    double time = 0;  // the voice envelope's motion phase

    // Into `path`, centred on `rect` and hanging from its top; empty for a bubble under 2 by
    // 0.5 points. `samples` is scratch space, so a caller that keeps both allocates nothing
    // once they have grown.
    void path(const QRectF& rect, QPainterPath& path, std::vector<Sample>& samples) const;
    QPainterPath path(const QRectF& rect) const;

    // Down the left side, round the bottom corners, up the right side, every `sampleStep`
    // points or so, ending exactly at (right, top).
    static void sampleOutline(double left, double right, double top, double bottom, double radius,
                              std::vector<Sample>& samples);
};

}  // namespace quenly
