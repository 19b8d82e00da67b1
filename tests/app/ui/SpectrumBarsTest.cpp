/*
 * Checks the spectrum bars widget end to end: how shown levels glide toward new band values on a
 * frame clock driven by a manual executor, when they jump instead, and how the drawn capsules
 * look. The fixture fixes reduce-motion off, so gliding does not depend on the machine's setting.
 * Drawing tests resize to 200 x 26, advance the clock past any glide, then read pixels from a
 * screenshot. The last test repaints each capsule from the shared bar geometry and compares, so
 * the widget and the geometry must agree.
 */
#include "app/ui/SpectrumBars.hpp"

#include "app/FrameClock.hpp"
#include "app/SoundSpectrum.hpp"
#include "app/SpectrumBarsGeometry.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace quenly {
namespace {

class SpectrumBarsTest : public testing::UiTest {
protected:
    // Forcing reduce-motion off makes the glide tests independent of the desktop setting.
    SpectrumBarsTest() { platform::ui::ReduceMotion::setOverride(false); }
    // Clearing the override afterwards keeps it from leaking into later tests.
    ~SpectrumBarsTest() override { platform::ui::ReduceMotion::setOverride(std::nullopt); }

    QImage drawn(SpectrumBars& bars) { return testing::screenshotOf(bars, "SpectrumBars").image(); }

    platform::runtime::ManualExecutor executor;
    FrameClock frames{executor, executor.clock()};
    SoundSpectrum spectrum;
};

// Half way at 0.04 s means the linear glide reaches the target after 0.08 s, so by 0.09 s every
// bar, including the last of the 28 (index 27), is at 1.
TEST_F(SpectrumBarsTest, NewLevelsGlideLinearlyOverAnEightiethOfASecond) {
    SpectrumBars bars(spectrum, frames);
    bars.show();
    spectrum.setBands(std::vector<float>(SoundSpectrum::bandCount, 1.0f));
    EXPECT_FLOAT_EQ(bars.shownLevels()[0], 0);
    executor.advance(0.04);
    EXPECT_NEAR(bars.shownLevels()[0], 0.5, 1e-6);
    executor.advance(0.05);
    EXPECT_FLOAT_EQ(bars.shownLevels()[27], 1);
    executor.advance(0.1);
    // Once the glide is done, the clock schedules no further frame.
    EXPECT_EQ(executor.pendingCount(), 0u);  // the frames stop once the glide ends
}

TEST_F(SpectrumBarsTest, HiddenBarsJumpWithoutFrames) {
    // The widget is never shown, so new levels are taken at once and no frame is scheduled.
    SpectrumBars bars(spectrum, frames);
    spectrum.setBands(std::vector<float>(SoundSpectrum::bandCount, 0.7f));
    EXPECT_FLOAT_EQ(bars.shownLevels()[5], 0.7f);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(SpectrumBarsTest, ReducedMotionJumpsAtOnce) {
    platform::ui::ReduceMotion::setOverride(true);
    SpectrumBars bars(spectrum, frames);
    spectrum.setBands(std::vector<float>(SoundSpectrum::bandCount, 0.6f));
    EXPECT_FLOAT_EQ(bars.shownLevels()[3], 0.6f);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

// With 28 bars 4.25 wide and 3 apart, 28 x 4.25 + 27 x 3 = 200 fills the width exactly; bar 1 at
// level 0.5 is 26 x 0.5 = 13 high, so its top is at y 13.
TEST_F(SpectrumBarsTest, PlayingBarsStandOnTheBottomWithThePaletteColours) {
    SpectrumBars bars(spectrum, frames);
    bars.resize(200, 26);
    bars.setPlaying(true);
    std::vector<float> levels(SoundSpectrum::bandCount, 0.5f);
    levels[0] = 1;
    spectrum.setBands(levels);
    executor.advance(0.1);
    const QImage image = drawn(bars);
    // Bar 0 spans x 0 to 4.25 over the full height; bar 1 starts at 7.25 and is 13 high.
    EXPECT_GT(qAlpha(image.pixel(2, 1)), 200);
    EXPECT_EQ(qAlpha(image.pixel(5, 13)), 0);  // the gap
    EXPECT_EQ(qAlpha(image.pixel(9, 11)), 0);
    EXPECT_GT(qAlpha(image.pixel(9, 15)), 200);
    const QColor top = MainWindowTheme{}.baseColor();
    // The top of a bar carries the theme's base colour, and the bottom fades to about 55 %
    // opacity.
    EXPECT_NEAR(image.pixelColor(2, 1).red(), top.red(), 12);
    EXPECT_NEAR(image.pixelColor(2, 25).alphaF(), 0.55, 0.06);
}

TEST_F(SpectrumBarsTest, EachOfTheTwentyEightBarsStandsAsHighAsItsLevel) {
    SpectrumBars bars(spectrum, frames);
    bars.resize(200, 26);
    bars.setPlaying(true);
    std::vector<float> levels(SoundSpectrum::bandCount);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<float>(i) / 27.0f;
    spectrum.setBands(levels);
    executor.advance(0.1);
    const QImage image = drawn(bars);
    for (int i = 0; i < 28; ++i) {
        // Bar i starts at i x 7.25, so its centre is i x 7.25 + 2.125; for i = 27 that is 197.875,
        // column 197.
        const int centre = static_cast<int>(i * (4.25 + 3) + 2.125);
        int top = 26;
        while (top > 0 && qAlpha(image.pixel(centre, top - 1)) > 127) --top;
        // A bar never drops below 3 pixels, so level 0 still shows a 3-high stub.
        const double expected = std::max(3.0, 26.0 * levels[i]);
        EXPECT_NEAR(26 - top, expected, 1.0) << i;
        // 3 apart: the gap after each bar is empty.
        if (i < 27) {
            // Bar i ends at i x 7.25 + 4.25 and the next starts at i x 7.25 + 7.25, so i x 7.25 +
            // 5.5 lies inside the gap.
            EXPECT_EQ(qAlpha(image.pixel(static_cast<int>(i * 7.25 + 5.5), 25)), 0) << i;
        }
    }
}

// setPlaying is never called, so the bars count as idle even though the bands are full.
TEST_F(SpectrumBarsTest, IdleBarsAreFlatAndDimmed) {
    SpectrumBars bars(spectrum, frames);
    bars.resize(200, 26);
    spectrum.setBands(std::vector<float>(SoundSpectrum::bandCount, 1.0f));
    executor.advance(0.1);
    const QImage image = drawn(bars);
    // Idle bars are flat at 3 high, so row 21 stays empty even at level 1.
    EXPECT_EQ(qAlpha(image.pixel(2, 21)), 0);
    // 3 high, between full and 55 % of the dimmed 0.28.
    const double alpha = qAlpha(image.pixel(2, 24)) / 255.0;
    EXPECT_GT(alpha, 0.28 * 0.5);
    EXPECT_LT(alpha, 0.28 + 0.02);
}

TEST_F(SpectrumBarsTest, NoLevelsDrawNothing) {
    SpectrumBars bars(spectrum, frames);
    bars.resize(200, 26);
    bars.setPlaying(true);
    // An empty band list produces no bars, not even the 3-pixel stubs.
    spectrum.setBands({});
    const QImage image = drawn(bars);
    for (int x = 0; x < 200; x += 5) EXPECT_EQ(qAlpha(image.pixel(x, 25)), 0);
}

// The bars as drawn against each capsule filled straight onto the same transparent image.
int differenceFromDirectFill(SpectrumBars& bars, const std::vector<float>& levels) {
    QImage drawn(bars.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    bars.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage expected(bars.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(SpectrumBarsGeometry::opacity(bars.isPlaying()));
    painter.setPen(Qt::NoPen);
    const MainWindowTheme theme;
    QColor bottom = theme.secondColor();
    // The bottom stop is the second theme colour at 55 % of its alpha, matching what the widget is
    // expected to draw.
    bottom.setAlphaF(bottom.alphaF() * 0.55f);
    for (const auto& bar : SpectrumBarsGeometry::bars(levels, bars.isPlaying(), bars.width(), bars.height())) {
        const QRectF rect(bar.x, bar.y, bar.width, bar.height);
        QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
        fill.setColorAt(0, theme.baseColor());
        fill.setColorAt(1, bottom);
        painter.setBrush(fill);
        const double radius = std::min(bar.width, bar.height) / 2;
        painter.drawRoundedRect(rect, radius, radius);
    }
    painter.end();
    return testing::largestChannelDifference(drawn, expected);
}

TEST_F(SpectrumBarsTest, CopiedCapsulesDifferFromDirectFillsOnlyInTheirEdgesAntialiasing) {
    // Widths of 190 and 57 give fractional bar positions, so capsule edges fall between pixels.
    for (const QSize size : {QSize(200, 26), QSize(190, 26), QSize(292, 20), QSize(57, 13)}) {
        for (const bool playing : {true, false}) {
            SpectrumBars bars(spectrum, frames);
            bars.resize(size);
            bars.setPlaying(playing);
            std::vector<float> levels(SoundSpectrum::bandCount);
            // Levels spread over 0 to 26/26.3 in a scrambled order, so neighbouring bars differ in
            // height.
            for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<float>(i * 7 % 27) / 26.3f;
            levels[3] = 1.4f;  // past the top
            spectrum.setBands(levels);
            executor.advance(0.1);
            // An edge moved by at most a sixteenth of a pixel changes its coverage by 16 of 255.
            EXPECT_LE(differenceFromDirectFill(bars, levels), 24) << size.width() << "x" << size.height() << playing;
        }
    }
}

}  // namespace
}  // namespace quenly
