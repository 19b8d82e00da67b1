/*
 * Checks the waveform palette swatch widget on the offscreen application. The fixture builds one
 * horizontal row holding a swatch for each palette case, selects one, finishes its animations, and
 * sets a black or white window to match the theme. Each test then looks swatches up by object
 * name. It compares rendered pixels with the theme's selection fill, with the iris bar's own
 * indigo and with the bare background, reads the accessibility properties, and builds a swatch
 * with no bars to check that its band keeps its height.
 */
#include "app/AppearancePresenter.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/WaveformPaletteSwatch.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QHBoxLayout>

using namespace quenly;
using namespace quenly::testing;
using ::testsupport::Screenshot;

namespace {

// Each call to row replaces host, so a swatch reference taken from an earlier row must not be used
// after the next call.
class WaveformPaletteSwatchTest : public UiTest {
protected:
    // The five swatches in a row under `theme`, `chosen` selected.
    QWidget& row(const MainWindowTheme& theme, WaveformPalette chosen) {
        // Assigning a new host destroys the previous window, and with it every swatch that the
        // layout reparented into it.
        host = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(host.get());
        layout->setSpacing(8);
        for (const WaveformPalette palette : RawValues<WaveformPalette>::cases) {
            auto* swatch = new WaveformPaletteSwatch(palette);
            swatch->setSelected(palette == chosen);
            // Finishing the animations at once lets the screenshot show the selected tile at full
            // strength, not part way through easing in.
            swatch->finishAnimations();
            layout->addWidget(swatch);
        }
        host->setAutoFillBackground(true);
        QPalette colors = host->palette();
        // The background is opaque black or white so that Screenshot::over can blend the theme's
        // translucent fills onto a known colour.
        colors.setColor(QPalette::Window, theme.isDark() ? Qt::black : Qt::white);
        host->setPalette(colors);
        ThemeEnvironment::set(host.get(), theme);
        host->resize(560, 90);
        return *host;
    }
    WaveformPaletteSwatch& swatch(WaveformPalette palette) {
        // The lookup depends on each swatch naming itself "swatch." followed by the presenter's
        // palette name, and findChild returns the first match.
        return *host->findChild<WaveformPaletteSwatch*>(QStringLiteral("swatch.") +
                                                        QString::fromStdString(AppearancePresenter::name(palette)));
    }

    std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(WaveformPaletteSwatchTest, TileAndBorderTakeTheThemeWhileBarsKeepTheirOwnGradient) {
    // Two chosen palettes across two schemes give four rows and four screenshots, named for
    // example swatches-ember-light and swatches-mono-dark.
    for (const WaveformPalette chosen : {WaveformPalette::ember, WaveformPalette::mono}) {
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            const MainWindowTheme theme{chosen, scheme};
            QWidget& shown = row(theme, chosen);
            const Screenshot shot = screenshotOf(shown, "swatches-" + AppearancePresenter::name(chosen) +
                                                            (scheme == ColorScheme::dark ? "-dark" : "-light"));
            const QColor background = theme.isDark() ? Qt::black : Qt::white;
            WaveformPaletteSwatch& selected = swatch(chosen);
            const QPoint origin = selected.mapTo(&shown, QPoint(0, 0));
            // Just inside the border, at the band's leading middle: the selection fill.
            const QRectF tile = selected.tile();
            // The probe sits 4 points right of the tile's left edge at its vertical centre, inside
            // the border stroke but before the bars.
            const QPoint inside = origin + QPoint(static_cast<int>(tile.left()) + 4, static_cast<int>(tile.center().y()));
            EXPECT_TRUE(shot.hasColor(inside, Screenshot::over(theme.selectionFill(), background), 4));
            // A bar's centre shows the swatch's own gradient, not the theme's.
            WaveformPaletteSwatch& iris = swatch(WaveformPalette::iris);
            // The first bar of the iris swatch is compared with the theme's indigo on red and blue
            // alone. A summed difference under 80 leaves room for the bar's gradient to drift from
            // that pure colour.
            const QRectF bar = iris.bars().front();
            const QPoint barCentre = iris.mapTo(&shown, bar.center().toPoint());
            const QColor pixel = shot.image().pixelColor(barCentre);
            const QColor indigo = theme.color(SystemColor::indigo);
            EXPECT_LT(std::abs(pixel.blue() - indigo.blue()) + std::abs(pixel.red() - indigo.red()), 80)
                << pixel.name().toStdString() << " vs " << indigo.name().toStdString();
            // An unselected, unhovered swatch shows no tile.
            const QPoint plain = iris.mapTo(&shown, QPoint(static_cast<int>(tile.left()) + 4,
                                                             static_cast<int>(tile.center().y())));
            EXPECT_TRUE(shot.hasColor(plain, background, 4));
        }
    }
}

TEST_F(WaveformPaletteSwatchTest, AccessibilityNamesTheSwatchAndMarksOnlyTheChosen) {
    // The default theme is enough here, since only names, values and selection flags are read.
    row(MainWindowTheme{}, WaveformPalette::iris);
    WaveformPaletteSwatch& iris = swatch(WaveformPalette::iris);
    EXPECT_EQ(iris.accessibleName(), "Iris waveform palette");
    EXPECT_EQ(iris.property("accessibleValue").toString(), "Periwinkle through violet");
    EXPECT_EQ(iris.toolTip(), "Periwinkle through violet");
    for (const WaveformPalette palette : RawValues<WaveformPalette>::cases) {
        // Exactly one swatch, iris, may report itself selected; every other case must report
        // false.
        EXPECT_EQ(swatch(palette).property("accessibleSelected").toBool(), palette == WaveformPalette::iris);
    }
}

TEST_F(WaveformPaletteSwatchTest, NoBarsKeepTheBandAndTheName) {
    // The explicit empty list gives a swatch with no bars, while the other keeps the palette's
    // default bars.
    WaveformPaletteSwatch empty(WaveformPalette::mint, {});
    WaveformPaletteSwatch full(WaveformPalette::mint);
    EXPECT_TRUE(empty.bars().empty());
    EXPECT_EQ(empty.sizeHint().height(), full.sizeHint().height());
    empty.resize(100, empty.sizeHint().height());
    // With bandHeight h and bandPadding p, the tile is h + 2p tall even when nothing is drawn
    // inside it.
    EXPECT_EQ(empty.tile().height(), WaveformPaletteSwatch::bandHeight + 2 * WaveformPaletteSwatch::bandPadding);
}
