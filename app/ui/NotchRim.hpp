#pragma once

#include "app/Domain.hpp"

#include <QColor>
#include <QSizeF>

class QGradient;
class QPainter;
class QPainterPath;

#include <vector>

namespace quenly {

// The colours turning round the notch bubble's rim.
struct NotchRim {
    // While a dictation is under way: the palette's first and last colours with faint gaps.
    static std::vector<QColor> liveColors(WaveformPalette palette);
    // Once it has an outcome: the accent, pulsing between full and 0.45.
    static std::vector<QColor> accentColors(const QColor& accent);
    // Three blurred strokes of `shape` in `gradient`, wide and faint to thin and bright, over a
    // canvas of `size` points; half of each lies outside the shape, so that it glows round it.
    static void paintGlow(QPainter& painter, const QPainterPath& shape, const QGradient& gradient, double intensity,
                          QSizeF size);
};

}  // namespace quenly
