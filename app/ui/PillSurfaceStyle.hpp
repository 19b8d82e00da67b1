#pragma once

#include "app/Domain.hpp"
#include "app/ui/AppTheme.hpp"

#include <QColor>

namespace quenly {

// The pill's colour set and accent for the chosen appearance.
struct PillSurfaceStyle {
    // Light or dark as chosen; following the system, light only when the system is light.
    static const AppTheme::OverlaySurface& surface(AppAppearance appearance, ColorScheme systemScheme);
    // The phase's overlay accent in the surface's scheme; the secondary text colour when the
    // phase has none (cancelled).
    static QColor accent(const DictationPhase& phase, WaveformPalette palette, const AppTheme::OverlaySurface& surface);
};

}  // namespace quenly
