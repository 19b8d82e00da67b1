/*
 * Picks the pill's light or dark surface from the app's appearance setting and the system scheme,
 * and derives the pill's accent from the dictation phase in that surface's scheme.
 */
#include "app/ui/PillSurfaceStyle.hpp"

#include "app/ui/OverlayAccent.hpp"

namespace quenly {

const AppTheme::OverlaySurface& PillSurfaceStyle::surface(AppAppearance appearance, ColorScheme systemScheme) {
    switch (appearance) {
        case AppAppearance::light:
            return AppTheme::OverlaySurface::light();
        case AppAppearance::dark:
            return AppTheme::OverlaySurface::dark();
        case AppAppearance::system:
            break;
    }
    // Any system scheme other than light gets the dark surface.
    return systemScheme == ColorScheme::light ? AppTheme::OverlaySurface::light() : AppTheme::OverlaySurface::dark();
}

QColor PillSurfaceStyle::accent(const DictationPhase& phase, WaveformPalette palette,
                                const AppTheme::OverlaySurface& surface) {
    // The surface's own scheme is passed, so a forced light pill gets light accents even when the
    // system is dark.
    return overlayAccent(phase, palette, surface.colorScheme).value_or(surface.secondaryText);
}

}  // namespace quenly
