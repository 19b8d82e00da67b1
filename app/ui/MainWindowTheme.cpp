#include "app/ui/MainWindowTheme.hpp"

namespace quenly {
namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The first stops of the palettes, as the system colours read in each scheme.
QColor firstStop(WaveformPalette palette, bool dark) {
    switch (palette) {
        case WaveformPalette::ocean: return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);     // blue
        case WaveformPalette::iris: return dark ? QColor(94, 92, 230) : QColor(88, 86, 214);       // indigo
        case WaveformPalette::mint: return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);     // teal
        case WaveformPalette::ember: return dark ? QColor(255, 55, 95) : QColor(255, 45, 85);      // pink
        case WaveformPalette::mono: break;
    }
    return dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

QColor mixed(const QColor& from, const QColor& to, double fraction) {
    const auto channel = [&](double a, double b) { return a + (b - a) * fraction; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())));
}

}  // namespace

QColor MainWindowTheme::baseColor() const {
    return palette == WaveformPalette::mono ? labelColor() : firstStop(palette, isDark());
}

QColor MainWindowTheme::accentForeground() const {
    return mixed(baseColor(), withAlpha(labelColor(), 1), isDark() ? 0.22 : 0.30);
}
QColor MainWindowTheme::hoverFill() const { return withAlpha(baseColor(), isDark() ? 0.12 : 0.08); }
QColor MainWindowTheme::pressedFill() const { return withAlpha(baseColor(), isDark() ? 0.20 : 0.14); }
QColor MainWindowTheme::selectionFill() const { return withAlpha(baseColor(), isDark() ? 0.18 : 0.12); }
QColor MainWindowTheme::selectionStroke() const { return withAlpha(baseColor(), isDark() ? 0.42 : 0.32); }
QColor MainWindowTheme::hairline() const {
    return isDark() ? withAlpha(Qt::white, 0.10) : withAlpha(Qt::black, 0.09);
}

QColor MainWindowTheme::labelColor() const { return isDark() ? QColor(255, 255, 255) : QColor(0, 0, 0); }
QColor MainWindowTheme::secondaryLabelColor() const { return withAlpha(labelColor(), isDark() ? 0.55 : 0.50); }
QColor MainWindowTheme::tertiaryLabelColor() const { return withAlpha(labelColor(), isDark() ? 0.25 : 0.26); }
QColor MainWindowTheme::quaternaryFill() const { return withAlpha(labelColor(), isDark() ? 0.10 : 0.05); }
QColor MainWindowTheme::separatorColor() const { return withAlpha(labelColor(), isDark() ? 0.16 : 0.10); }

QFont textFont(TextStyle style, QFont::Weight weight) {
    QFont font;
    switch (style) {
        case TextStyle::callout: font.setPixelSize(12); break;
        case TextStyle::caption: font.setPixelSize(10); break;
        case TextStyle::caption2: font.setPixelSize(10); break;
    }
    font.setWeight(weight);
    return font;
}

}  // namespace quenly
