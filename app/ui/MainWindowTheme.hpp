#pragma once

#include "app/Domain.hpp"

#include <QColor>
#include <QFont>

namespace quenly {

enum class ColorScheme { light, dark };

// The windows' colours, derived from the user's palette and the colour scheme in effect. Only
// the roles the views built so far draw with are here. The platform's system colours are
// given their nearest fixed equivalents; every role is computed anew on each read.
struct MainWindowTheme {
    WaveformPalette palette = WaveformPalette::ember;
    ColorScheme colorScheme = ColorScheme::dark;

    bool isDark() const { return colorScheme == ColorScheme::dark; }

    // The palette's first colour (the label colour for mono), from which the roles derive.
    QColor baseColor() const;
    QColor accentForeground() const;
    QColor hoverFill() const;
    QColor pressedFill() const;
    QColor selectionFill() const;
    QColor selectionStroke() const;
    // White at 0.10 in the dark scheme, black at 0.09 otherwise: rules and outlines.
    QColor hairline() const;

    QColor labelColor() const;
    QColor secondaryLabelColor() const;
    QColor tertiaryLabelColor() const;
    QColor quaternaryFill() const;
    QColor separatorColor() const;

    bool operator==(const MainWindowTheme&) const = default;
};

enum class TextStyle { callout, caption, caption2 };

QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

namespace AppTheme::Motion {
// The shared hover animation: an ease-out of 0.14 s.
inline constexpr int hoverMilliseconds = 140;
// The shared section animation (the sidebar shown or hidden): an ease-out of 0.22 s.
inline constexpr int sectionMilliseconds = 220;
}  // namespace AppTheme::Motion

}  // namespace quenly
