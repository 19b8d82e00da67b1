/*
 * Checks the rim's gradient stops against dark-scheme system colours: for each waveform palette
 * the seven live stops mix its first and last colours at set opacities, and accent colours
 * alternate between full and 0.45 strength.
 */
#include "app/ui/NotchRim.hpp"

#include "app/ui/MainWindowTheme.hpp"

#include <gtest/gtest.h>

using namespace quenly;

namespace {

QColor at(QColor color, float opacity) {
    // Scales the colour's existing alpha rather than replacing it.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

}  // namespace

TEST(NotchRimTest, LiveColorsOfThePaletteInTheDarkScheme) {
    for (const WaveformPalette palette : RawValues<WaveformPalette>::cases) {
        const auto [firstRole, lastRole] = paletteStops(palette);
        const QColor f = systemColor(firstRole, ColorScheme::dark);
        const QColor l = systemColor(lastRole, ColorScheme::dark);
        EXPECT_EQ(NotchRim::liveColors(palette),
                  (std::vector<QColor>{f, at(f, 0.15f), l, l, at(f, 0.85f), at(l, 0.2f), f}));
    }
}

TEST(NotchRimTest, AccentColorsPulseAtHalfStrength) {
    const QColor green(40, 200, 80);
    EXPECT_EQ(NotchRim::accentColors(green),
              (std::vector<QColor>{green, at(green, 0.45f), green, at(green, 0.45f), green}));
}
