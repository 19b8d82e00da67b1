/*
 * Pins the arithmetic of PillPlacementGeometry on a 1440 by 875 screen with the 218 by 60 panel,
 * which leaves 1222 by 815 of free room for the panel's origin. A stored placement is a pair of
 * fractions of that room. origin turns the pair into a rounded point, placement turns a point back
 * into clamped fractions, and clamped keeps a point inside the room. guides lists thirteen snap
 * targets, and magnetizedGuide and restingOrigin pick the one lying within 44 points of a dragged
 * origin.
 */
#include "app/PillPlacementGeometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenly;
using platform::ui::Point;
using platform::ui::Rect;

namespace {

const Rect screen{{0, 0}, {1440, 875}};
constexpr auto panel = PillPlacementGeometry::panelSize;
// The first row sits at y 28, the second at 787 (815 − 28), then three more at mid-height; x runs
// 28, 611 − 240, 611, 611 + 240 and 1222 − 28.
const std::vector<Point> expectedGuides{{28, 28},   {371, 28},  {611, 28},  {851, 28},  {1194, 28},
                                        {28, 787},  {371, 787}, {611, 787}, {851, 787}, {1194, 787},
                                        {28, 408},  {611, 408}, {1194, 408}};

}  // namespace

TEST(PillPlacementGeometryTest, OriginWithAndWithoutAPlacement) {
    // Without a placement the origin is centred across (1222 / 2 = 611) and 28 points from the min
    // edge; {0.5, 0.5} gives y 407.5, which rounds to 408.
    EXPECT_EQ(PillPlacementGeometry::origin(std::nullopt, screen, panel), (Point{611, 28}));
    EXPECT_EQ(PillPlacementGeometry::origin(OverlayPlacement{0.5, 0.5}, screen, panel), (Point{611, 408}));
    EXPECT_EQ(PillPlacementGeometry::origin(OverlayPlacement{0, 1}, screen, panel), (Point{0, 815}));
    // Halves round away from zero: 1222 × 0.25 = 305.5.
    EXPECT_EQ(PillPlacementGeometry::origin(OverlayPlacement{0.25, 0}, screen, panel), (Point{306, 0}));
    const Rect second{{-1920, 100}, {1920, 1080}};
    // The room is measured within the frame: 1920 − 218 = 1702, half of that is 851, so x is −1920
    // + 851 = −1069, and y is 100 + 28 = 128.
    EXPECT_EQ(PillPlacementGeometry::origin(std::nullopt, second, panel), (Point{-1069, 128}));
    EXPECT_EQ(PillPlacementGeometry::origin(OverlayPlacement{0, 0}, second, panel), (Point{-1920, 100}));
}

TEST(PillPlacementGeometryTest, AHandEditedPlacementIsClampedAndANonFiniteOneIsIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        OverlayPlacement stored;
        Point origin;
    };
    // Out-of-range fractions are clamped to 0…1 before scaling, while a NaN or infinite component
    // falls back to the default origin instead of being clamped.
    for (const auto& [stored, origin] : std::vector<Case>{{{-3, 7}, {0, 815}},
                                                          {{1e300, -1e300}, {1222, 0}},
                                                          {{nan, 0.5}, {611, 28}},
                                                          {{0.5, inf}, {611, 28}}}) {
        EXPECT_EQ(PillPlacementGeometry::origin(stored, screen, panel), origin) << stored.x << ", " << stored.y;
    }
}

TEST(PillPlacementGeometryTest, PlacementIsTheInverseOfOriginAndClamped) {
    // 611 / 1222 and 407.5 / 815 are both exactly 0.5, so the way back needs no rounding.
    EXPECT_EQ(PillPlacementGeometry::placement({611, 407.5}, screen, panel), (OverlayPlacement{0.5, 0.5}));
    EXPECT_EQ(PillPlacementGeometry::placement({-50, 2000}, screen, panel), (OverlayPlacement{0, 1}));
    // A frame no larger than the panel has no free room: 0.5, and clamping pins to the edge.
    const Rect small{{10, 20}, {200, 60}};
    EXPECT_EQ(PillPlacementGeometry::placement({10, 20}, small, panel), (OverlayPlacement{0.5, 0.5}));
    EXPECT_EQ(PillPlacementGeometry::clamped({300, -40}, small, panel), (Point{10, 20}));
    EXPECT_EQ(PillPlacementGeometry::clamped({-5, 900}, screen, panel), (Point{0, 815}));
    // Each axis is clamped on its own: x is held to 0…1222, while a y of 300 is already in range
    // and stays as it is.
    EXPECT_EQ(PillPlacementGeometry::clamped({5000, 300}, screen, panel), (Point{1222, 300}));
}

TEST(PillPlacementGeometryTest, ThirteenGuidesInTheirOrder) {
    const auto guides = PillPlacementGeometry::guides(screen, panel);
    EXPECT_EQ(guides, expectedGuides);
    // The default origin is itself guide 2, the centre target of the first row.
    EXPECT_EQ(guides[2], PillPlacementGeometry::origin(std::nullopt, screen, panel));
}

TEST(PillPlacementGeometryTest, MagnetReachesFortyFourPoints) {
    const auto& guides = expectedGuides;
    // The reach includes its limit: a guide exactly 44 points away snaps, but 44.01 does not.
    EXPECT_EQ(PillPlacementGeometry::magnetizedGuide({611 + 44, 28}, guides), 2u);
    EXPECT_EQ(PillPlacementGeometry::magnetizedGuide({611 + 44.01, 28}, guides), std::nullopt);
    EXPECT_EQ(PillPlacementGeometry::restingOrigin({611, 28 + 44.01}, guides), (Point{611, 28 + 44.01}));
    // restingOrigin returns the point of the guide in reach, or the given point unchanged when no
    // guide is in reach.
    EXPECT_EQ(PillPlacementGeometry::restingOrigin({611 + 3, 28 - 4}, guides), (Point{611, 28}));
    // 40 points from two guides: the earlier one wins.
    const std::vector<Point> pair{{80, 0}, {0, 0}};
    EXPECT_EQ(PillPlacementGeometry::magnetizedGuide({40, 0}, pair), 0u);
    EXPECT_EQ(PillPlacementGeometry::magnetizedGuide({40, 0}, {{0, 0}, {80, 0}}), 0u);
    // At 39 points the second guide is nearer (39 against 41), so it wins outright.
    EXPECT_EQ(PillPlacementGeometry::magnetizedGuide({39, 0}, pair), 1u);
}

TEST(PillPlacementGeometryTest, TheCornerLiesWithinReachOfTheCornerGuide) {
    const auto corner = PillPlacementGeometry::clamped({-500, -500}, screen, panel);
    // Clamping the far corner gives {0, 0}, which lies 28√2 ≈ 39.6 points from guide 0, inside the
    // 44-point reach.
    EXPECT_NEAR(std::hypot(corner.x - 28, corner.y - 28), 39.6, 0.01);
    EXPECT_EQ(PillPlacementGeometry::restingOrigin(corner, expectedGuides), (Point{28, 28}));
}
