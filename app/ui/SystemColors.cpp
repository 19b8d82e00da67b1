/*
 * Maps named system colours to QColor values for the light or dark scheme. The label family is the
 * palette's window-text colour with an alpha that depends on the scheme. The accent colours are
 * fixed pairs of light and dark RGB values. composed blends two colours with source-over
 * compositing into a single straight-alpha colour.
 */
#include "app/ui/SystemColors.hpp"

#include "platform/ui/Appearance.hpp"

namespace quenly {

namespace {

using Scheme = platform::ui::Appearance::Scheme;

// The two schemes' palettes never change: built once rather than at every colour asked.
QColor paletteColor(QPalette::ColorRole role, ColorScheme scheme) {
    // Function-local statics are built on the first call only, and C++ makes that first
    // initialisation thread-safe.
    static const QPalette light = platform::ui::Appearance::palette(Scheme::light);
    static const QPalette dark = platform::ui::Appearance::palette(Scheme::dark);
    return (scheme == ColorScheme::dark ? dark : light).color(role);
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

QColor systemColor(SystemColor color, ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::dark;
    const auto pick = [dark](QColor light, QColor darkColor) { return dark ? darkColor : light; };
    const QColor label = paletteColor(QPalette::WindowText, scheme);
    switch (color) {
        case SystemColor::label: return label;
        // The label colour is kept, with only its alpha replaced.
        case SystemColor::secondaryLabel: return withAlpha(label, dark ? 0.55 : 0.50);
        case SystemColor::tertiaryLabel: return withAlpha(label, dark ? 0.25 : 0.26);
        case SystemColor::quaternaryFill: return withAlpha(label, dark ? 0.10 : 0.05);
        case SystemColor::separator: return withAlpha(label, dark ? 0.16 : 0.10);
        case SystemColor::windowBackground: return paletteColor(QPalette::Window, scheme);
        // pick returns its first argument for light and its second for dark.
        case SystemColor::blue: return pick(QColor(0, 122, 255), QColor(10, 132, 255));
        case SystemColor::cyan: return pick(QColor(50, 173, 230), QColor(100, 210, 255));
        case SystemColor::indigo: return pick(QColor(88, 86, 214), QColor(94, 92, 230));
        case SystemColor::purple: return pick(QColor(175, 82, 222), QColor(191, 90, 242));
        case SystemColor::teal: return pick(QColor(48, 176, 199), QColor(64, 200, 224));
        case SystemColor::mint: return pick(QColor(0, 199, 190), QColor(99, 230, 226));
        case SystemColor::pink: return pick(QColor(255, 45, 85), QColor(255, 55, 95));
        case SystemColor::orange: return pick(QColor(255, 149, 0), QColor(255, 159, 10));
        case SystemColor::green: return pick(QColor(52, 199, 89), QColor(48, 209, 88));
        case SystemColor::red: return pick(QColor(255, 59, 48), QColor(255, 69, 58));
    }
    // Reached only for a value outside the listed enumerators.
    return label;
}

QColor ultraThinMaterial(ColorScheme scheme) {
    return withAlpha(systemColor(SystemColor::windowBackground, scheme), 0.35);
}

QColor composed(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    // The bottom colour shows through only where the top leaves it uncovered. For example, a top
    // at 0.6 and a bottom at 0.5 give b = 0.2 and alpha 0.8.
    const double b = bottom.alphaF() * (1 - a);
    const double alpha = a + b;
    // Two fully transparent colours would divide by zero below.
    if (alpha <= 0) return QColor(0, 0, 0, 0);
    // Each layer is weighted by its share and divided by the total alpha to give straight colour.
    // An opaque red top over black at the alphas above gives red 0.6/0.8 = 0.75.
    const auto channel = [&](double over, double under) { return static_cast<float>((over * a + under * b) / alpha); };
    return QColor::fromRgbF(channel(top.redF(), bottom.redF()), channel(top.greenF(), bottom.greenF()),
                            channel(top.blueF(), bottom.blueF()), static_cast<float>(alpha));
}

}  // namespace quenly
