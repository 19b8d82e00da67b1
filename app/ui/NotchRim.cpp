#include "app/ui/NotchRim.hpp"

#include "app/ui/MainWindowTheme.hpp"
#include "app/ui/SystemColors.hpp"

namespace quenly {

namespace {

QColor faded(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace

std::vector<QColor> NotchRim::liveColors(WaveformPalette palette) {
    // The overlay is always drawn dark.
    const auto [firstRole, lastRole] = paletteStops(palette);
    const QColor f = systemColor(firstRole, ColorScheme::dark);
    const QColor l = systemColor(lastRole, ColorScheme::dark);
    return {f, faded(f, 0.15), l, l, faded(f, 0.85), faded(l, 0.2), f};
}

std::vector<QColor> NotchRim::accentColors(const QColor& accent) {
    return {accent, faded(accent, 0.45), accent, faded(accent, 0.45), accent};
}

}  // namespace quenly
