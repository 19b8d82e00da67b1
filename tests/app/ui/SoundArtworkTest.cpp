/*
 * Checks how SoundArtwork draws a sound's cover and how it animates. The drawing checks cover the
 * rounded gradient with its top highlight, the centred symbol and the fallback for unknown names,
 * the faint border, muted saturation, redraws on a kept widget and non-square frames. Pixels come
 * from the UiTest screenshot helper, and each cover() call builds a fresh widget. The pulse tests
 * drive a FrameClock on a ManualExecutor's virtual time, with ReduceMotion forced on or off. Each
 * of them clears the override at the end so that later tests see the system setting.
 */
#include "app/ui/SoundArtwork.hpp"

#include "app/FrameClock.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <algorithm>

namespace quenly {
namespace {

// One shared palette, looked up by its id, for every cover in these tests.
const SoundArtworkPalette brown = SoundArtworkPalette::forID("noise-brown");

// The spread between the largest and smallest channel, which is 0 for any grey. For example,
// (200,120,80) gives 120.
int chroma(QRgb pixel) {
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    return std::max({r, g, b}) - std::min({r, g, b});
}

// The sum of the three channels, from 0 to 765.
int brightness(QRgb pixel) { return qRed(pixel) + qGreen(pixel) + qBlue(pixel); }

class SoundArtworkTest : public testing::UiTest {
protected:
    // Builds a new widget for each image. A symbolOpacity of 0 gives the bare cover, which is used
    // to isolate the symbol's pixels.
    QImage cover(const std::string& symbol, double saturation = 1, double symbolOpacity = 1, QSize size = {92, 92}) {
        SoundArtwork artwork(brown, symbol);
        artwork.resize(size);
        artwork.setSaturation(saturation);
        artwork.setSymbolOpacity(symbolOpacity);
        return testing::screenshotOf(artwork, "SoundArtwork").image();
    }
};

TEST_F(SoundArtworkTest, DrawsTheGradientInsideRoundedCorners) {
    const QImage image = cover("moon.haze");
    // Both corners fall outside the rounded shape and are fully transparent, while the centre is
    // opaque.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(91, 91)), 0);
    EXPECT_EQ(qAlpha(image.pixel(46, 46)), 255);

    const QColor top = QColor::fromRgb(brown.top);
    const QColor nearTop = image.pixelColor(5, 5);
    EXPECT_GT(nearTop.red(), top.red());  // brightened by the highlight
    // Near the top, each channel is lifted 30% of the way toward white. For example, a top red of
    // 100 should read about 100 + 0.3 × 155 = 146.5, within 12.
    EXPECT_NEAR(nearTop.red(), top.red() + 0.3 * (255 - top.red()), 12);
    EXPECT_NEAR(nearTop.blue(), top.blue() + 0.3 * (255 - top.blue()), 14);

    const QColor nearBottom = image.pixelColor(86, 86);
    // Near the bottom right, the gradient has reached the palette's bottom colour.
    EXPECT_NEAR(nearBottom.red(), QColor::fromRgb(brown.bottom).red(), 10);
    EXPECT_NEAR(nearBottom.green(), QColor::fromRgb(brown.bottom).green(), 10);
}

TEST_F(SoundArtworkTest, DrawsTheSymbolInTheMiddleAndTheFallbackForUnknownNames) {
    const QImage withSymbol = cover("moon.haze");
    const QImage without = cover("moon.haze", 1, 0);
    const QImage unknown = cover("catalog.only.symbol");
    const QImage note = cover("music.note");
    int differing = 0;
    // Compares the central 32 by 32 block. More than 40 pixels must change when the symbol is
    // drawn.
    for (int y = 30; y < 62; ++y) {
        for (int x = 30; x < 62; ++x) differing += withSymbol.pixel(x, y) != without.pixel(x, y);
    }
    EXPECT_GT(differing, 40);
    // An unknown name draws exactly the music.note cover, and that cover differs from moon.haze's.
    EXPECT_EQ(unknown, note);
    EXPECT_NE(note, withSymbol);
}

TEST_F(SoundArtworkTest, HasAFaintWhiteBorder) {
    const QImage image = cover("moon.haze", 1, 0);
    // The top row is brighter than row 2 by more than 20 but by less than 3 × 0.2 × 255 = 153, the
    // most that a white overlay of 20% could add across three channels.
    EXPECT_GT(brightness(image.pixel(46, 0)), brightness(image.pixel(46, 2)) + 20);
    EXPECT_LT(brightness(image.pixel(46, 0)), brightness(image.pixel(46, 2)) + 3 * 0.2 * 255);
}

TEST_F(SoundArtworkTest, MutedCoverKeepsAThirdOfItsChroma) {
    const QImage full = cover("moon.haze");
    const QImage muted = cover("moon.haze", SoundArtwork::mutedSaturation);
    // Each point must have clear chroma at full saturation. Muted, it may keep at most 35% plus 2;
    // for example, 90 allows 33.5.
    for (const QPoint at : {QPoint(20, 20), QPoint(80, 80), QPoint(70, 20)}) {
        EXPECT_GT(chroma(full.pixel(at)), 30);
        EXPECT_LE(chroma(muted.pixel(at)), 0.35 * chroma(full.pixel(at)) + 2) << at.x() << "," << at.y();
    }
}

// Uses one widget throughout, so setSaturation and setCover must each repaint the kept cover.
TEST_F(SoundArtworkTest, ANewSaturationOrPaletteRedrawsTheKeptCover) {
    SoundArtwork artwork(brown, "moon.haze");
    artwork.resize(92, 92);
    const QImage full = testing::screenshotOf(artwork, "SoundArtwork-kept").image();
    artwork.setSaturation(SoundArtwork::mutedSaturation);
    const QImage muted = testing::screenshotOf(artwork, "SoundArtwork-kept-muted").image();
    EXPECT_LE(chroma(muted.pixel(80, 80)), 0.35 * chroma(full.pixel(80, 80)) + 2);
    artwork.setCover(SoundArtworkPalette::forID("noise-pink"), "water.waves");
    // Full saturation is restored after the palette change, so the bottom colour can be compared
    // with pink's own.
    artwork.setSaturation(1);
    const QImage pink = testing::screenshotOf(artwork, "SoundArtwork-kept-pink").image();
    EXPECT_NEAR(pink.pixelColor(86, 86).red(), QColor::fromRgb(SoundArtworkPalette::forID("noise-pink").bottom).red(), 10);
}

TEST_F(SoundArtworkTest, NonSquareFrameKeepsItsSizeAndCorners) {
    const QImage image = cover("moon.haze", 1, 1, {160, 60});
    // A non-square frame keeps its exact size. Its corners are cut, but the middle of the top edge
    // stays opaque.
    EXPECT_EQ(image.size(), QSize(160, 60));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(159, 59)), 0);
    EXPECT_EQ(qAlpha(image.pixel(80, 0)), 255);
}

TEST_F(SoundArtworkTest, SymbolPulsesOnceASecondWhilePlaying) {
    // The pulse curve runs from 1 at the start, to 0.4 at half a second, and back to 1 at one
    // second.
    EXPECT_DOUBLE_EQ(SoundArtwork::pulseOpacity(0), 1);
    EXPECT_DOUBLE_EQ(SoundArtwork::pulseOpacity(0.5), 0.4);
    EXPECT_DOUBLE_EQ(SoundArtwork::pulseOpacity(1), 1);

    // Forces motion on regardless of the system setting.
    platform::ui::ReduceMotion::setOverride(false);
    platform::runtime::ManualExecutor executor;
    FrameClock frames(executor, executor.clock());
    SoundArtwork artwork(brown, "moon.haze", &frames);
    // The widget is shown first, because a hidden cover does not pulse (see the next test).
    artwork.show();
    artwork.setPlaying(true);
    executor.advance(0.5);
    EXPECT_NEAR(artwork.symbolOpacity(), 0.4, 0.01);
    executor.advance(0.5);
    EXPECT_NEAR(artwork.symbolOpacity(), 1, 0.01);
    // Stopping snaps the symbol back to full opacity at once, and later time changes nothing.
    artwork.setPlaying(false);
    EXPECT_DOUBLE_EQ(artwork.symbolOpacity(), 1);
    executor.advance(0.5);
    EXPECT_DOUBLE_EQ(artwork.symbolOpacity(), 1);
    // No frame work is left queued once playing stops.
    EXPECT_EQ(executor.pendingCount(), 0u);
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}

// A cover in a hidden panel keeps no frame clock running while the sound plays.
TEST_F(SoundArtworkTest, AHiddenCoverPulsesOnlyOnceShown) {
    platform::ui::ReduceMotion::setOverride(false);
    platform::runtime::ManualExecutor executor;
    FrameClock frames(executor, executor.clock());
    SoundArtwork artwork(brown, "moon.haze", &frames);
    // Playing while hidden schedules nothing, so no time moves the opacity.
    artwork.setPlaying(true);
    executor.advance(0.5);
    EXPECT_DOUBLE_EQ(artwork.symbolOpacity(), 1);
    EXPECT_EQ(executor.pendingCount(), 0u);
    artwork.show();
    executor.advance(0.5);
    EXPECT_NEAR(artwork.symbolOpacity(), 0.4, 0.01);
    // Hiding resets the opacity and, as the pending count shows, stops the frames.
    artwork.hide();
    EXPECT_DOUBLE_EQ(artwork.symbolOpacity(), 1);
    executor.advance(0.5);
    EXPECT_EQ(executor.pendingCount(), 0u);
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}

TEST_F(SoundArtworkTest, SymbolStaysStillUnderReducedMotion) {
    // With reduced motion forced on, playing must leave the symbol at full opacity.
    platform::ui::ReduceMotion::setOverride(true);
    platform::runtime::ManualExecutor executor;
    FrameClock frames(executor, executor.clock());
    SoundArtwork artwork(brown, "moon.haze", &frames);
    artwork.setPlaying(true);
    executor.advance(0.5);
    EXPECT_DOUBLE_EQ(artwork.symbolOpacity(), 1);
    platform::ui::ReduceMotion::setOverride(std::nullopt);
}

}  // namespace
}  // namespace quenly
