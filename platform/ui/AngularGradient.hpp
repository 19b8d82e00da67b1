#pragma once

#include <QColor>
#include <QConicalGradient>
#include <QPointF>

#include <span>

namespace platform::ui {

// Colours spread evenly round a centre, turning clockwise on screen from a start angle (0
// points right, 90 down), the first colour at the start and the last just before it closes.
// Qt's conical gradient turns the other way; this one is mirrored to match.
class AngularGradient {
public:
    // No colours paint nothing; one colour paints it all round.
    static QConicalGradient clockwise(const QPointF& centre, double startDegrees, std::span<const QColor> colors);
};

}  // namespace platform::ui
