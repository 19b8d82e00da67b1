/*
 * Paints levels into a transparent 178 × 20 image with the ocean palette in the dark scheme and
 * reads the bars back from the pixels. `bars` finds runs of inked columns along the middle row,
 * `heightAt` counts the inked rows of one column, and the results are compared with
 * AudioWaveformGeometry's bar width and bar height. The cases are a rising ramp of 28 levels with
 * the colours at its gradient ends, the resting levels, zero, NaN and negative levels that still
 * draw the shortest bar, and an empty list that draws nothing.
 */
#include "app/ui/AudioWaveformPainter.hpp"

#include "app/AudioWaveformGeometry.hpp"
#include "app/TranscribingWave.hpp"
#include "app/ui/MainWindowTheme.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QPainter>

#include <cmath>
#include <limits>
#include <vector>

using namespace quenly;
using namespace quenly::testing;

namespace {

class AudioWaveformPainterTest : public UiTest {
protected:
    // The meter of the pill's waveform row, 178 × 20, at a device pixel ratio of 1.
    QImage draw(const std::vector<float>& levels, QSize size = QSize(178, 20)) {
        // Starting from full transparency means any pixel the painter leaves untouched keeps an
        // alpha of 0.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        AudioWaveformPainter::paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), levels, WaveformPalette::ocean,
                                    ColorScheme::dark);
        return image;
    }
    // Runs of inked columns along the middle row: one per bar.
    static std::vector<std::pair<int, int>> bars(const QImage& image) {
        std::vector<std::pair<int, int>> runs;
        const int y = image.height() / 2;
        for (int x = 0; x < image.width(); ++x) {
            // On the middle row (y = 10 for a height of 20), a column counts as inked at alpha 128
            // or more, so every bar must cross that row.
            if (qAlpha(image.pixel(x, y)) < 128) continue;
            // A column extends the current run only if it directly follows it, so a single
            // un-inked column between bars is enough to separate them.
            if (!runs.empty() && runs.back().second == x - 1) {
                runs.back().second = x;
            } else {
                runs.emplace_back(x, x);
            }
        }
        return runs;
    }
    // The inked height of the column through a bar's middle.
    static int heightAt(const QImage& image, int x) {
        int inked = 0;
        // Rows more than 45% opaque count as inked, so antialiased end rows count only when they
        // are nearly half covered.
        for (int y = 0; y < image.height(); ++y) inked += qAlpha(image.pixel(x, y)) / 255.0 > 0.45 ? 1 : 0;
        return inked;
    }
};

// Checks colour channels only; alpha is checked separately.
bool within(const QColor& seen, const QColor& expected, int tolerance) {
    return std::abs(seen.red() - expected.red()) <= tolerance && std::abs(seen.green() - expected.green()) <= tolerance &&
           std::abs(seen.blue() - expected.blue()) <= tolerance;
}

}  // namespace

TEST_F(AudioWaveformPainterTest, TwentyEightBarsInThePaletteGradientAsTallAsTheirLevels) {
    std::vector<float> levels;
    // The levels ramp from 0.1 at i = 0 to 1.0 at i = 27 in steps of 0.9 / 27.
    for (int i = 0; i < 28; ++i) levels.push_back(0.1f + 0.9f * float(i) / 27);
    const QImage image = draw(levels);
    const auto runs = bars(image);
    ASSERT_EQ(runs.size(), 28u);
    const double width = AudioWaveformGeometry::barWidth(178, 28);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int middle = (runs[i].first + runs[i].second) / 2;
        const double expected = AudioWaveformGeometry::barHeight(20, levels[i]);
        EXPECT_LE(std::abs(heightAt(image, middle) - expected), 1.0) << i;
        // A run is measured in whole columns, so it may differ from the fractional bar width by up
        // to 1.5.
        EXPECT_LE(std::abs((runs[i].second - runs[i].first + 1) - width), 1.5) << i;
    }
    const QColor first = systemColor(SystemColor::blue, ColorScheme::dark);
    const QColor second = systemColor(SystemColor::cyan, ColorScheme::dark);
    const QColor left = image.pixelColor((runs.front().first + runs.front().second) / 2, 10);
    const QColor right = image.pixelColor((runs.back().first + runs.back().second) / 2, 10);
    // Within a bar's half-width of the gradient's ends, at opacity 0.9.
    EXPECT_TRUE(within(left, first, 6)) << left.name().toStdString();
    EXPECT_TRUE(within(right, second, 6)) << right.name().toStdString();
    // An opacity of 0.9 times 255 gives 229.5, which should read as about 230.
    EXPECT_NEAR(left.alpha(), 230, 2);
}

TEST_F(AudioWaveformPainterTest, RestingLevelsAndTheShortestBar) {
    const auto& resting = TranscribingWave::restingLevels();
    QImage image = draw(std::vector<float>(resting.begin(), resting.end()));
    auto runs = bars(image);
    ASSERT_EQ(runs.size(), 28u);
    // Every resting level draws a bar of about 6.8 pixels, give or take one.
    for (const auto& run : runs) EXPECT_LE(std::abs(heightAt(image, (run.first + run.second) / 2) - 6.8), 1.0);

    // Zero, NaN and -2 still draw three bars, each at the shortest height of about 3 pixels,
    // rather than being dropped.
    image = draw({0, std::numeric_limits<float>::quiet_NaN(), -2});
    runs = bars(image);
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs) EXPECT_LE(std::abs(heightAt(image, (run.first + run.second) / 2) - 3), 1) << run.first;
}

TEST_F(AudioWaveformPainterTest, NoLevelsDrawNothing) {
    // An empty level list must leave every pixel at alpha 0.
    const QImage image = draw({});
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
}
