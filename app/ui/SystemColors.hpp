#pragma once

#include <QColor>

namespace quenly {

enum class ColorScheme { light, dark };

// The adaptive colours the views name, as one table with a light and a dark column. Label and
// window colours are the application palette's (platform::ui::Appearance), so drawn text and
// painted roles agree.
enum class SystemColor {
    label,
    secondaryLabel,
    tertiaryLabel,
    quaternaryFill,
    separator,
    windowBackground,
    blue,
    cyan,
    indigo,
    purple,
    teal,
    mint,
    pink,
    orange,
    green,
    red,
};

QColor systemColor(SystemColor color, ColorScheme scheme);

// The platform's ultra-thin material: without blur on X11, the window colour at 0.35.
QColor ultraThinMaterial(ColorScheme scheme);

// Colour `top` laid over `bottom` (source over), as an opaque colour when `bottom` is.
QColor composed(const QColor& top, const QColor& bottom);

}  // namespace quenly
