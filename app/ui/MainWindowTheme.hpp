#pragma once

#include "app/Domain.hpp"
#include "app/ui/SystemColors.hpp"

#include <QColor>
#include <QFont>
#include <QLinearGradient>

#include <utility>

namespace quenly {

// The two gradient colours of a palette, first stop then second.
std::pair<SystemColor, SystemColor> paletteStops(WaveformPalette palette);

// The windows' colours, derived from the user's palette and the colour scheme in effect;
// every role is computed anew on each read.
struct MainWindowTheme {
    WaveformPalette palette = WaveformPalette::ember;
    ColorScheme colorScheme = ColorScheme::dark;

    bool isDark() const { return colorScheme == ColorScheme::dark; }

    // The palette's first stop (the label colour for mono): the controls' tint.
    QColor baseColor() const;
    // The palette's second stop (the secondary label colour for mono).
    QColor secondColor() const;

    // The base colour mixed towards the label colour in OKLab (0 = base colour).
    QColor accentForeground() const;
    QColor accentHairline() const;
    QColor surfaceTint() const;
    QColor atmosphereTop() const;
    QColor atmosphereBottom() const;
    QColor hoverFill() const;
    QColor pressedFill() const;
    QColor selectionFill() const;
    QColor selectionStroke() const;
    // The chart's bars: the base colour at the top, the second colour at the bottom.
    std::pair<QColor, QColor> chartPrimaryFill() const;
    QLinearGradient chartPrimaryGradient(double top, double bottom) const;
    // White at 0.10 in the dark scheme, black at 0.09 otherwise: rules and surface borders.
    QColor hairline() const;

    QColor color(SystemColor color) const { return systemColor(color, colorScheme); }
    QColor labelColor() const { return color(SystemColor::label); }
    QColor secondaryLabelColor() const { return color(SystemColor::secondaryLabel); }
    QColor tertiaryLabelColor() const { return color(SystemColor::tertiaryLabel); }
    QColor quaternaryFill() const { return color(SystemColor::quaternaryFill); }
    QColor separatorColor() const { return color(SystemColor::separator); }

    bool operator==(const MainWindowTheme&) const = default;
};

enum class TextStyle { title, title3, body, callout, subheadline, caption, caption2 };

// DejaVu Sans at the style's size in device-independent pixels; the rounded design is the same
// face, and its digits are already of one width.
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);
double textSize(TextStyle style);

}  // namespace quenly
