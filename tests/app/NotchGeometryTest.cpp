/*
 * Checks how a screen becomes notch geometry: a real housing from the two side areas beside the
 * camera, or a virtual notch otherwise. It also checks where the panel and a bubble are placed
 * below that notch's top edge. Screens are built from a frame, a visible frame, a top inset and
 * optional side-area widths.
 */
#include "app/NotchGeometry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace quenly;
using platform::ui::Rect;
using platform::ui::Screen;
using platform::ui::Size;

namespace {

// The visible frame stops 32 below the frame top. The same width is used for both side areas, so
// the housing gap is 1512 minus twice the width.
Screen notched(double sideAreaWidth) {
    return {{{0, 0}, {1512, 982}}, {{0, 0}, {1512, 950}}, 32, sideAreaWidth, sideAreaWidth};
}

// The screen sits to the right of the built-in one, at x 1512. The visible frame is shortened by
// the menu bar height.
Screen external(double menuBarHeight) {
    return {{{1512, 0}, {2560, 1440}}, {{1512, 0}, {2560, 1440 - menuBarHeight}}};
}

}  // namespace

TEST(NotchGeometryTest, ResolvesTheHousingOrAVirtualNotch) {
    Screen oneSideArea = notched(663);
    oneSideArea.auxiliaryTopRightWidth.reset();
    Screen noInset = notched(663);
    noInset.topInset = 0;
    struct Case {
        const char* name;
        Screen screen;
        NotchGeometry notch;
    };
    // A width of 663 leaves a gap of 186, a housing. 736 leaves 40, which is rejected, while 735.5
    // leaves 41, which is accepted with width 41. A missing side area or a zero inset gives a
    // virtual notch. External heights are 26 for a menu bar of 25 or 0, but 30 for 30. The centre
    // is the screen's mid x, 1512 + 1280 = 2792.
    for (const auto& [name, screen, notch] : std::vector<Case>{
             {"housing", notched(663), {{186, 32}, 756, 982, true}},
             {"gap of 40", notched(736), {{186, 32}, 756, 982, false}},
             {"gap of 41", notched(735.5), {{41, 32}, 756, 982, true}},
             {"one side area", oneSideArea, {{186, 32}, 756, 982, false}},
             {"no top inset", noInset, {{186, 32}, 756, 982, false}},
             {"25-point menu bar", external(25), {{186, 26}, 2792, 1440, false}},
             {"30-point top panel", external(30), {{186, 30}, 2792, 1440, false}},
             {"no menu bar", external(0), {{186, 26}, 2792, 1440, false}},
         }) {
        EXPECT_EQ(NotchGeometry::resolve(screen), notch) << name;
    }
}

TEST(NotchGeometryTest, ThePanelHangsFromTheTopOnWholePoints) {
    const NotchGeometry housing{{186, 32}, 756, 982, true};
    // The panel is 414 by 116 and centred: 756 - 207 = 549, with its top at 982, so y is 866.
    EXPECT_EQ(housing.panelFrame(), (Rect{{549, 866}, {414, 116}}));
    // Halves round away from zero on either side of the origin.
    EXPECT_EQ((NotchGeometry{{186, 26}, 720.5, 900, false}.panelFrame().origin.x), 514);
    // 720.5 - 207 = 513.5 rounds to 514, and -1200.5 - 207 = -1407.5 rounds to -1408. The top
    // still stays at 900.
    EXPECT_EQ((NotchGeometry{{186, 26}, -1200.5, 900, false}.panelFrame().origin.x), -1408);
    EXPECT_EQ((NotchGeometry{{186, 26}, -1200.5, 900, false}.panelFrame().maxY()), 900);
}

TEST(NotchGeometryTest, ABubbleHangsCentredUnderTheNotch) {
    const NotchGeometry notch{{186, 26}, 100, 500, false};
    // The bubble is centred and hung from the top: x is 100 - 157 = -57 and y is 500 - 36 = 464. A
    // default geometry has size 186 by 26.
    EXPECT_EQ(notch.hangingRect(Size{314, 36}), (Rect{{-57, 464}, {314, 36}}));
    EXPECT_EQ(NotchGeometry{}.size, (Size{186, 26}));
}
