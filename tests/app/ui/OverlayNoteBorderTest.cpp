/*
 * Checks the note border's five gradient stops for the ocean palette in dark mode: blue, cyan,
 * blue at 16 % of its alpha, cyan at 50 %, then blue again, so the gradient ends on the colour it
 * began with.
 */
#include "app/ui/OverlayNoteBorder.hpp"

#include "tests/app/ui/UiTestSupport.hpp"

using namespace quenly;

TEST(OverlayNoteBorderTest, FiveStopsClosingTheTurn) {
    const QColor first = systemColor(SystemColor::blue, ColorScheme::dark);
    const QColor last = systemColor(SystemColor::cyan, ColorScheme::dark);
    const auto stops = OverlayNoteBorder::stops(WaveformPalette::ocean, ColorScheme::dark);
    ASSERT_EQ(stops.size(), 5u);
    EXPECT_EQ(stops[0], first);
    EXPECT_EQ(stops[1], last);
    EXPECT_EQ(stops[2].rgb(), first.rgb());
    EXPECT_NEAR(stops[2].alphaF(), 0.16 * first.alphaF(), 0.005);
    EXPECT_EQ(stops[3].rgb(), last.rgb());
    EXPECT_NEAR(stops[3].alphaF(), 0.5 * last.alphaF(), 0.005);
    EXPECT_EQ(stops[4], first);
}
