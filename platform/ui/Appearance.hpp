#pragma once

#include <QPalette>

namespace platform::ui {

// The application-wide light or dark look, as Qt palettes.
class Appearance {
public:
    enum class Scheme { system, light, dark };

    // `system` gives back the platform's own palette (as it was before the first change).
    static void apply(Scheme scheme);
    static QPalette palette(Scheme scheme);
    // Whether the palette in effect is a dark one.
    static bool isDark();
    // The desktop's own palette, whatever the application chose: what its panels and tray
    // are drawn in (as the application found it at its start).
    static QPalette desktopPalette();
};

}  // namespace platform::ui
