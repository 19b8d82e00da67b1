#pragma once

#include "app/SpectrumBarsGeometry.hpp"

#include <QColor>
#include <QImage>

#include <unordered_map>

class QPainter;

namespace quenly {

// The spectrum's capsules drawn once per height and copied on every paint after: a rounded
// fill with its own gradient costs far more than a copy, and the bars repaint on every level
// change. Heights and positions are taken to an eighth of a device pixel, which only the
// antialiasing of the edges shows. Main thread only.
class SpectrumBarStamps {
public:
    // Parts of a device pixel that heights and positions are taken to.
    static constexpr int steps = 8;

    // What every capsule looks like; the stamps are drawn again when any of it changes.
    struct Look {
        QColor top;
        QColor bottom;
        double opacity = 1;
        double barWidth = 0;
        qreal pixelRatio = 1;

        bool operator==(const Look&) const = default;
    };

    // Draws `bar` (in the painter's logical coordinates) with a gradient from `look.top` at
    // its top to `look.bottom` at its bottom.
    void draw(QPainter& painter, const SpectrumBarsGeometry::Bar& bar, const Look& look);

private:
    // In steps: the bar's height and the offsets of its left and top edges into their pixels.
    struct Steps {
        int height = 0;
        int left = 0;
        int top = 0;
    };

    const QImage& stamp(Steps offsets);

    // A playing spectrum of continuous levels visits many heights: past this many stamps they
    // are drawn afresh.
    static constexpr std::size_t maximumStamps = 1024;

    Look look_;
    std::unordered_map<int, QImage> stamps_;
};

}  // namespace quenly
