/*
 * Checks which overlay surface the pill uses and which accent each dictation phase takes on it.
 * Surfaces are compared by address, so surface() has to return the shared dark or light object
 * itself rather than a copy.
 */
#include "app/ui/PillSurfaceStyle.hpp"

#include "app/ui/MainWindowTheme.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

using namespace quenly;

TEST(PillSurfaceStyleTest, SurfaceByAppearanceAndSystemScheme) {
    const auto* dark = &AppTheme::OverlaySurface::dark();
    const auto* light = &AppTheme::OverlaySurface::light();
    // An explicit appearance wins over the system scheme; only the system appearance follows the
    // scheme.
    EXPECT_EQ(&PillSurfaceStyle::surface(AppAppearance::system, ColorScheme::dark), dark);
    EXPECT_EQ(&PillSurfaceStyle::surface(AppAppearance::system, ColorScheme::light), light);
    EXPECT_EQ(&PillSurfaceStyle::surface(AppAppearance::light, ColorScheme::dark), light);
    EXPECT_EQ(&PillSurfaceStyle::surface(AppAppearance::light, ColorScheme::light), light);
    EXPECT_EQ(&PillSurfaceStyle::surface(AppAppearance::dark, ColorScheme::light), dark);
}

TEST(PillSurfaceStyleTest, ACancelledPhaseTakesTheSecondaryText) {
    // Each colour is checked on both surfaces, since the system colours are resolved in the
    // surface's own scheme.
    for (const auto* surface : {&AppTheme::OverlaySurface::dark(), &AppTheme::OverlaySurface::light()}) {
        EXPECT_EQ(PillSurfaceStyle::accent(DictationPhase::cancelled(), WaveformPalette::ember, *surface),
                  surface->secondaryText);
        EXPECT_EQ(PillSurfaceStyle::accent(DictationPhase::recording(), WaveformPalette::ember, *surface),
                  systemColor(SystemColor::pink, surface->colorScheme));
        EXPECT_EQ(PillSurfaceStyle::accent(DictationPhase::error("x"), WaveformPalette::ember, *surface),
                  systemColor(SystemColor::red, surface->colorScheme));
    }
}
