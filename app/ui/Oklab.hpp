#pragma once

#include <QColor>

namespace quenly {

// Colours in the perceptual OKLab space, where equal steps look equal.
struct Oklab {
    double lightness = 0;
    double a = 0;
    double b = 0;

    static Oklab of(const QColor& color);
    QColor toColor(double alpha = 1) const;

    // `from` moved towards `to` by `fraction` (0 = from, 1 = to), alpha mixed linearly.
    static QColor mix(const QColor& from, const QColor& to, double fraction);
};

}  // namespace quenly
