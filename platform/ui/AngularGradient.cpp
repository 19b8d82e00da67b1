/*
 * Builds a Qt conical gradient whose colours run clockwise: the start angle is negated and the
 * stops are placed from position 1 down to 0.
 */
#include "platform/ui/AngularGradient.hpp"

namespace platform::ui {

QConicalGradient AngularGradient::clockwise(const QPointF& centre, double startDegrees,
                                            std::span<const QColor> colors) {
    QConicalGradient gradient(centre, -startDegrees);
    if (colors.empty()) {
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(1, Qt::transparent);
        return gradient;
    }
    if (colors.size() == 1) {
        gradient.setColorAt(0, colors.front());
        gradient.setColorAt(1, colors.front());
        return gradient;
    }
    // Qt's position p lies 360 × p degrees anticlockwise, that is 360 × (1 - p) clockwise.
    const double last = double(colors.size() - 1);
    // With three colours the stops land at 1, 0.5 and 0, so the middle one sits half a turn
    // clockwise from the start.
    for (std::size_t index = 0; index < colors.size(); ++index)
        gradient.setColorAt(1 - double(index) / last, colors[index]);
    return gradient;
}

}  // namespace platform::ui
