/*
 * Renders the ember palette's icon at 512 with a scale of 2 into a 1024-pixel image, then probes
 * single pixels for the transparent margin, the rounded plate corners, the five bars' widths, gaps
 * and heights, two sampled colours, and the greyness of the mono palette. Helpers classify pixels
 * by brightness and colour distance, and `barExtent` walks a column to measure a bar.
 */
#include "app/AppIconRecipe.hpp"
#include "app/ui/AppIconArtwork.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QImage>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;

namespace {

// Compares red, green and blue each within `tolerance` and ignores alpha.
bool near(const QColor& actual, const QColor& expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The mark is white at its top; the plate under it is darker.
bool isMark(const QImage& image, int x, int y) { return image.pixelColor(x, y).valueF() > 0.9; }

// The first and last rows of the bar's centre column that are mark, looking out from the middle.
std::pair<int, int> barExtent(const QImage& image, int x) {
    // The walk starts at row 512, the centre of the image, so the bar must cover that row. The
    // pair returned is half-open, so `bottom - top` counts the mark rows.
    int top = 512, bottom = 512;
    while (isMark(image, x, top - 1)) --top;
    while (isMark(image, x, bottom + 1)) ++bottom;
    return {top, bottom + 1};
}

class AppIconArtworkTest : public UiTest {
protected:
    const AppIconRecipe ember = AppIconRecipe::forPalette(WaveformPalette::ember);
    // Each test gets a fresh 1024 × 1024 render from the fixture.
    const QImage icon = AppIconArtwork::render(ember, 512, 2);
};

}  // namespace

TEST_F(AppIconArtworkTest, ThePlateIs824PixelsWithATransparent100PixelMarginAndRoundedCorners) {
    ASSERT_EQ(icon.size(), QSize(1024, 1024));
    // The plate spans pixels 100 to 923, which is 824 pixels, so 99 and 924 fall just outside it.
    // The points near (0, 0) lie beyond the rounded corner.
    for (const QPoint outside : {QPoint(99, 512), QPoint(512, 99), QPoint(924, 512), QPoint(512, 924), QPoint(10, 10),
                                 QPoint(110, 110), QPoint(150, 150)})
        EXPECT_EQ(icon.pixelColor(outside).alpha(), 0) << outside.x() << "," << outside.y();
    // 185.4 px corners: the diagonal meets the curve 54.3 px in from the corner.
    EXPECT_EQ(icon.pixelColor(160, 160).alpha(), 255);
    // (152, 152) lies just beyond the point where the curve crosses the diagonal, at about 154.3,
    // so it is at most partly covered.
    EXPECT_LT(icon.pixelColor(152, 152).alpha(), 255);
    for (const QPoint inside : {QPoint(101, 512), QPoint(512, 101), QPoint(922, 512), QPoint(512, 922)})
        EXPECT_EQ(icon.pixelColor(inside).alpha(), 255) << inside.x() << "," << inside.y();
}

TEST_F(AppIconArtworkTest, TheBarsAre50Wide38ApartAndAsTallAsTheirHeights) {
    // Five bars 50 wide with four 38-pixel gaps span 402 pixels, so the row starts at 512 - 201 =
    // 311 and each bar starts 88 pixels after the previous one.
    const int rowLeft = 512 - (5 * 50 + 4 * 38) / 2;
    for (int index = 0; index < 5; ++index) {
        const int left = rowLeft + index * 88;
        // The probes sit one or two pixels inside and outside each bar's edges, which leaves room
        // for antialiasing.
        EXPECT_TRUE(isMark(icon, left + 1, 512)) << index;
        EXPECT_TRUE(isMark(icon, left + 48, 512)) << index;
        EXPECT_FALSE(isMark(icon, left - 2, 512)) << index;
        EXPECT_FALSE(isMark(icon, left + 52, 512)) << index;
        const auto [top, bottom] = barExtent(icon, left + 25);
        EXPECT_NEAR(bottom - top, AppIconArtwork::barHeights[index], 2) << index;
    }
}

TEST_F(AppIconArtworkTest, ThePlatesBottomIsFieldBottomAndTheRingsTopIsMarkTop) {
    EXPECT_TRUE(near(icon.pixelColor(512, 915), AppIconArtwork::color(ember.fieldBottom), 3));
    EXPECT_TRUE(near(icon.pixelColor(512, 216), AppIconArtwork::color(ember.markTop), 3));
}

TEST_F(AppIconArtworkTest, TheMonoIconIsGreyInEveryPixel) {
    const QImage mono = AppIconArtwork::render(AppIconRecipe::forPalette(WaveformPalette::mono), 512, 2);
    // ASSERT stops at the first coloured pixel, so a failure reports one coordinate rather than up
    // to a million.
    for (int y = 0; y < mono.height(); ++y)
        for (int x = 0; x < mono.width(); ++x) {
            const QColor pixel = mono.pixelColor(x, y);
            ASSERT_LE(std::abs(pixel.red() - pixel.green()), 1) << x << "," << y;
            ASSERT_LE(std::abs(pixel.green() - pixel.blue()), 1) << x << "," << y;
        }
}
