/*
 * Specifies the status panel geometry. panelSize fixes the width at 320 and clamps the content
 * height. frame hangs the panel centred under a tray anchor and keeps it inside the visible frame
 * with margins. finiteFrame gives nothing for an anchor with a NaN coordinate.
 */
#include "app/StatusPanelPlacement.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;
using platform::ui::Rect;
using platform::ui::Size;

TEST(StatusPanelPlacementTest, TheContentHeightIsClampedTo132Through420) {
    // Both infinities and NaN give 132, not 420: a non-finite height falls back to the minimum
    // instead of being clamped.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, double>> rows{
        {90, 132}, {132, 132}, {250, 250}, {420, 420}, {600, 420},
        {infinity, 132}, {-infinity, 132}, {std::nan(""), 132},
    };
    for (const auto& [content, height] : rows) {
        EXPECT_EQ(StatusPanelPlacement::panelSize(content), (Size{320, height})) << content;
    }
}

TEST(StatusPanelPlacementTest, ThePanelHangsCentredUnderItsAnchorInsideTheVisibleFrame) {
    const Rect screen{{0, 0}, {1280, 776}};  // y-up: the tray bar sits above 776
    const Size size{320, 200};
    struct Row {
        const char* name;
        Rect anchor;
        Rect visible;
        Rect expected;
    };
    // Worked example: the anchor centre is 600+12 = 612, and taking half the width gives x = 452.
    // The visible top of 776, less a gap of 6 and the height of 200, gives y = 570. At the right
    // edge, 1280−8−320 = 952 caps x. In the 300-wide frame starting at 40, the left margin 40+8 =
    // 48 wins over the right limit. With the tray at the bottom, y = 30+8 = 38.
    const std::vector<Row> rows{
        {"centred, 6 below", {{600, 776}, {24, 24}}, screen, {{452, 570}, {320, 200}}},
        {"far right keeps 8", {{1260, 776}, {20, 24}}, screen, {{952, 570}, {320, 200}}},
        {"far left keeps 8", {{0, 776}, {20, 24}}, screen, {{8, 570}, {320, 200}}},
        {"narrow frame: left edge wins", {{100, 776}, {20, 24}}, {{40, 0}, {300, 776}}, {{48, 570}, {320, 200}}},
        {"tray at the bottom: 8 above the bottom", {{600, 0}, {24, 24}}, {{0, 30}, {1280, 770}}, {{452, 38}, {320, 200}}},
        {"anchor above the frame: 6 below its top", {{600, 900}, {24, 24}}, screen, {{452, 570}, {320, 200}}},
        {"frame lower than the panel: 8 above its bottom", {{600, 100}, {24, 24}}, {{0, 0}, {1280, 150}},
         {{452, 8}, {320, 200}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(StatusPanelPlacement::frame(row.anchor, size, row.visible), row.expected) << row.name;
    }
}

TEST(StatusPanelPlacementTest, AnUndefinedAnchorGivesNoFrame) {
    const Rect screen{{0, 0}, {1280, 776}};
    const Rect odd{{std::nan(""), 776}, {24, 24}};
    EXPECT_FALSE(StatusPanelPlacement::finiteFrame(odd, {320, 200}, screen));
    EXPECT_TRUE(StatusPanelPlacement::finiteFrame({{600, 776}, {24, 24}}, {320, 200}, screen));
}
