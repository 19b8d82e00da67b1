/*
 * Derives every window colour role from the palette's system colours and the colour scheme. Each
 * role takes the base or second stop and scales its alpha, with one factor for dark and one for
 * light. The file also maps text styles to pixel sizes and to fonts.
 */
#include "app/ui/MainWindowTheme.hpp"

#include "app/ui/Oklab.hpp"

namespace quenly {

namespace {

// This scales the existing alpha rather than replacing it, so a system colour that is already
// translucent stays proportionally fainter; an alpha of 0.5 times 0.12 gives 0.06.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

}  // namespace

// mono breaks out to the label pair below, and so does any value outside the enumeration.
std::pair<SystemColor, SystemColor> paletteStops(WaveformPalette palette) {
    switch (palette) {
        case WaveformPalette::ocean: return {SystemColor::blue, SystemColor::cyan};
        case WaveformPalette::iris: return {SystemColor::indigo, SystemColor::purple};
        case WaveformPalette::mint: return {SystemColor::teal, SystemColor::mint};
        case WaveformPalette::ember: return {SystemColor::pink, SystemColor::orange};
        case WaveformPalette::mono: break;
    }
    return {SystemColor::secondaryLabel, SystemColor::label};
}

// mono is tested before paletteStops because here the label colour leads, while paletteStops lists
// the secondary label first.
QColor MainWindowTheme::baseColor() const {
    return color(palette == WaveformPalette::mono ? SystemColor::label : paletteStops(palette).first);
}

QColor MainWindowTheme::secondColor() const {
    return color(palette == WaveformPalette::mono ? SystemColor::secondaryLabel : paletteStops(palette).second);
}

QColor MainWindowTheme::accentForeground() const {
    // The light scheme mixes further towards the label colour: 0.30, against 0.22 in the dark
    // scheme.
    return Oklab::mix(baseColor(), labelColor(), isDark() ? 0.22 : 0.30);
}
// In each role below, the dark scheme uses the larger alpha, because the tint must show against a
// darker window.
QColor MainWindowTheme::accentHairline() const { return withAlpha(baseColor(), isDark() ? 0.34 : 0.26); }
QColor MainWindowTheme::surfaceTint() const { return withAlpha(baseColor(), isDark() ? 0.05 : 0.035); }
QColor MainWindowTheme::atmosphereTop() const { return withAlpha(baseColor(), isDark() ? 0.11 : 0.07); }
QColor MainWindowTheme::atmosphereBottom() const { return withAlpha(secondColor(), isDark() ? 0.07 : 0.045); }
QColor MainWindowTheme::hoverFill() const { return withAlpha(baseColor(), isDark() ? 0.12 : 0.08); }
QColor MainWindowTheme::pressedFill() const { return withAlpha(baseColor(), isDark() ? 0.20 : 0.14); }
QColor MainWindowTheme::selectionFill() const { return withAlpha(baseColor(), isDark() ? 0.18 : 0.12); }
QColor MainWindowTheme::selectionStroke() const { return withAlpha(baseColor(), isDark() ? 0.42 : 0.32); }

// The dark scheme uses slightly stronger alphas, 0.95 and 0.50, against 0.90 and 0.45 in light.
std::pair<QColor, QColor> MainWindowTheme::chartPrimaryFill() const {
    return {withAlpha(baseColor(), isDark() ? 0.95 : 0.90), withAlpha(secondColor(), isDark() ? 0.50 : 0.45)};
}

// The gradient runs vertically between the two y values the caller gives, with x fixed at 0, so it
// applies at any width.
QLinearGradient MainWindowTheme::chartPrimaryGradient(double top, double bottom) const {
    QLinearGradient gradient(0, top, 0, bottom);
    const auto [first, second] = chartPrimaryFill();
    gradient.setColorAt(0, first);
    gradient.setColorAt(1, second);
    return gradient;
}

QColor MainWindowTheme::hairline() const {
    return isDark() ? withAlpha(Qt::white, 0.10) : withAlpha(Qt::black, 0.09);
}

// Any value outside the enumeration falls back to body's 13.
double textSize(TextStyle style) {
    switch (style) {
        case TextStyle::title: return 22;
        case TextStyle::title3: return 15;
        case TextStyle::body: return 13;
        case TextStyle::callout: return 12;
        case TextStyle::subheadline: return 11;
        case TextStyle::caption:
        case TextStyle::caption2: return 10;
    }
    return 13;
}

QFont textFont(TextStyle style, QFont::Weight weight) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // setPixelSize takes an int, so a fractional size would be truncated; every size listed is a
    // whole number.
    font.setPixelSize(static_cast<int>(textSize(style)));
    font.setWeight(weight);
    return font;
}

}  // namespace quenly
