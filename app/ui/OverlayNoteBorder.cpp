/*
 * Turns a palette's two colour roles into the border's five gradient stops, resolving each role in
 * the given scheme and scaling the alpha of the two fainter stops.
 */
#include "app/ui/OverlayNoteBorder.hpp"

#include "app/ui/MainWindowTheme.hpp"

namespace quenly {

std::vector<QColor> OverlayNoteBorder::stops(WaveformPalette palette, ColorScheme scheme) {
    const auto [firstRole, lastRole] = paletteStops(palette);
    const QColor first = systemColor(firstRole, scheme);
    const QColor last = systemColor(lastRole, scheme);
    QColor faintFirst = first;
    faintFirst.setAlphaF(first.alphaF() * 0.16f);
    QColor halfLast = last;
    halfLast.setAlphaF(last.alphaF() * 0.5f);
    return {first, last, faintFirst, halfLast, first};
}

}  // namespace quenly
