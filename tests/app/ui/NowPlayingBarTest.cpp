/*
 * Tests NowPlayingBar against the SoundViewsTest fixture's player, library and audio hardware:
 * play and stop with their labels, revealing the playlist, the next button for skippable music
 * packs, the volume slider, compact widths, problem text, silent decorations and the painted
 * surface. The bar is created lazily on its first part lookup, so a test can change hardware or
 * install packs before the widget exists. The reveal callback appends each selection it receives
 * to revealed, which lets tests check what the now-playing button asked to show.
 */
#include "app/ui/NowPlayingBar.hpp"

#include "app/SoundSpectrum.hpp"
#include "app/ui/NowPlayingButton.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "app/ui/SpectrumBars.hpp"
#include "app/ui/SymbolView.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/TransportButton.hpp"
#include "tests/app/ui/SoundViewsFixture.hpp"

#include <QAccessible>
#include <QSlider>

namespace quenly {
namespace {

// This is the selection the bar falls back to when nothing is chosen; tests compare both the
// player's selection and reveal results against it.
const SoundSelection brown = SoundSelection::noise(NoiseColor::brown);

class NowPlayingBarTest : public testing::SoundViewsTest {
protected:
    // The bar is built on the first call, with the theme set before show. Later calls return the
    // same widget, so every part lookup refers to one bar.
    NowPlayingBar& bar() {
        if (!bar_) {
            bar_ = std::make_unique<NowPlayingBar>(*player, *library, player->spectrum(), frames,
                                                   [this](const SoundSelection& selection) { revealed.push_back(selection); });
            bar_->resize(760, 66);
            ThemeEnvironment::set(bar_.get(), theme);
            bar_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(bar_.get()));
        }
        return *bar_;
    }
    template <class T>
    T& part(const char* name) {
        return *bar().findChild<T*>(name);
    }
    void click(QWidget& widget) { QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center()); }

    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::dark};
    std::vector<SoundSelection> revealed;
    std::unique_ptr<NowPlayingBar> bar_;
};

// With nothing chosen the bar offers brown noise, stopped. Play starts that selection, turns the
// button into stop, animates the spectrum and cover, and reveals the output device. A second click
// stops playback and hides the device again.
TEST_F(NowPlayingBarTest, WithNothingSelectedShowsBrownNoiseNotPlayingAndPlayStartsIt) {
    start();
    auto& nowPlaying = part<NowPlayingButton>("nowPlayingButton");
    EXPECT_EQ(nowPlaying.playlist().title, "Brown noise");
    EXPECT_EQ(nowPlaying.secondLine(), "Not playing");
    auto& playButton = part<TransportButton>("playButton");
    EXPECT_EQ(playButton.symbol(), "play.fill");
    EXPECT_EQ(playButton.toolTip(), "Play");
    EXPECT_EQ(playButton.accessibleName(), "Play sound");
    EXPECT_FALSE(part<SpectrumBars>("spectrum").isPlaying());
    EXPECT_FALSE(part<SymbolView>("outputDevice").isVisible());

    click(playButton);
    settle();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->selection(), brown);
    EXPECT_EQ(nowPlaying.secondLine(), "Deep and dark, like a distant rumble");
    EXPECT_EQ(playButton.symbol(), "stop.fill");
    EXPECT_EQ(playButton.toolTip(), "Stop");
    EXPECT_EQ(playButton.accessibleName(), "Stop sound");
    EXPECT_TRUE(part<SpectrumBars>("spectrum").isPlaying());
    EXPECT_TRUE(nowPlaying.findChild<SoundArtwork*>()->isPlaying());
    auto& device = part<SymbolView>("outputDevice");
    EXPECT_TRUE(device.isVisible());
    EXPECT_EQ(device.toolTip(), "Playing on Speakers");
    EXPECT_EQ(device.accessibleName(), "Playing on Speakers");

    click(playButton);
    settle();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(nowPlaying.secondLine(), "Not playing");
    EXPECT_FALSE(device.isVisible());  // no device while stopped
}

// Each click passes the current selection to the reveal callback: brown before anything plays,
// pink once pink is playing.
TEST_F(NowPlayingBarTest, TheNowPlayingButtonRevealsItsPlaylist) {
    start();
    auto& nowPlaying = part<NowPlayingButton>("nowPlayingButton");
    EXPECT_EQ(nowPlaying.toolTipAt(QPoint(5, 5)), "Show tracklist");
    click(nowPlaying);
    EXPECT_EQ(revealed, std::vector<SoundSelection>{brown});
    play(SoundSelection::noise(NoiseColor::pink));
    click(nowPlaying);
    EXPECT_EQ(revealed.back(), SoundSelection::noise(NoiseColor::pink));
}

// Next stays disabled for noise and while stopped, and is enabled only while the player can skip
// within a music pack. The second line shows the track's title, then its artist, and follows the
// track after a skip.
TEST_F(NowPlayingBarTest, NextIsEnabledOnlyWhileTheMusicPackCanSkipAndShowsTheTrack) {
    install("mix", SoundPack::Kind::music, {"first", "second"});
    start();
    auto& next = part<TransportButton>("nextButton");
    EXPECT_EQ(next.toolTip(), "Next track");
    EXPECT_EQ(next.accessibleName(), "Next track");
    EXPECT_FALSE(next.isEnabled());
    play(SoundSelection::noise(NoiseColor::white));
    EXPECT_FALSE(next.isEnabled());

    play(SoundSelection::pack("mix"));
    ASSERT_TRUE(player->canSkip());
    EXPECT_TRUE(next.isEnabled());
    auto& nowPlaying = part<NowPlayingButton>("nowPlayingButton");
    EXPECT_EQ(nowPlaying.playlist().title, "mix title");
    const auto heard = [&] { return QString::fromStdString(player->currentTrack()->title + " \u00B7 " + player->currentTrack()->artist); };
    const QString first = heard();
    EXPECT_EQ(nowPlaying.secondLine(), first);
    click(next);
    settle();
    EXPECT_NE(heard(), first);
    EXPECT_EQ(nowPlaying.secondLine(), heard());

    player->stop();
    settle();
    EXPECT_FALSE(next.isEnabled());
}

// While the slider is held down, each position sets the volume at once as position over 1000, so
// 250 gives 0.25 and 800 gives 0.8. After release, a volume of 0.1 set from outside moves the
// slider to 100.
TEST_F(NowPlayingBarTest, TheSliderSetsTheVolumeWhileItMoves) {
    start();
    auto& slider = part<QSlider>("volumeSlider");
    EXPECT_EQ(slider.accessibleName(), "Volume");
    EXPECT_EQ(slider.value(), 500);
    slider.setSliderDown(true);
    slider.setSliderPosition(250);
    EXPECT_DOUBLE_EQ(player->volume(), 0.25);
    slider.setSliderPosition(800);
    EXPECT_DOUBLE_EQ(player->volume(), 0.8);
    slider.setSliderDown(false);
    player->setVolume(0.1);
    settle();
    EXPECT_EQ(slider.value(), 100);
}

// Compact narrows the button from 220 to 170, the spectrum from 190 to 110 and the slider from 100
// to 70, with the spectrum 26 high. Turning compact off restores the first widths.
TEST_F(NowPlayingBarTest, CompactNarrowsTheButtonTheSpectrumAndTheSliderTogether) {
    start();
    const auto widths = [&] {
        return std::vector<int>{part<NowPlayingButton>("nowPlayingButton").width(), part<SpectrumBars>("spectrum").width(),
                                part<QSlider>("volumeSlider").width()};
    };
    EXPECT_EQ(widths(), (std::vector<int>{220, 190, 100}));
    bar().setCompact(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(widths(), (std::vector<int>{170, 110, 70}));
    EXPECT_EQ(part<SpectrumBars>("spectrum").height(), 26);
    bar().setCompact(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(widths(), (std::vector<int>{220, 190, 100}));
}

// With no output devices the player reports a problem. The second line shows that text, and the
// tooltip over that line repeats it in full.
TEST_F(NowPlayingBarTest, AProblemReplacesTheDetailInOrangeWithItsFullTextAsTooltip) {
    hardware->outputs = {};
    start();
    play(brown);
    ASSERT_TRUE(player->problem());
    auto& nowPlaying = part<NowPlayingButton>("nowPlayingButton");
    EXPECT_TRUE(nowPlaying.showsProblem());
    EXPECT_EQ(nowPlaying.secondLine().toStdString(), *player->problem());
    const QRect line = nowPlaying.secondLineRect();
    EXPECT_EQ(nowPlaying.toolTipAt(line.center()).toStdString(), *player->problem());

    // Orange ink: red well above blue, where the secondary label colour is a grey.
    const auto orangeInk = [&](const char* name) {
        const QImage image = testing::screenshotOf(nowPlaying, name).image();
        int count = 0;
        for (int y = line.top(); y <= line.bottom(); ++y) {
            for (int x = line.left(); x < line.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Alpha above 100 skips faint anti-aliased fringes, and red more than 80 above
                // blue separates orange from the grey secondary colour.
                count += pixel.alpha() > 100 && pixel.red() - pixel.blue() > 80;
            }
        }
        return count;
    };
    EXPECT_GT(orangeInk("now-playing-problem"), 10);
    // Adding a speaker output and playing again clears the problem, and with it every orange pixel
    // on the line.
    hardware->change([](testing::FakeAudioHardware& h) {
        h.outputs = {{"speakers", "Speakers", platform::audio::DeviceTransport::builtIn, 1}};
    });
    settle();
    play(brown);
    ASSERT_FALSE(player->problem());
    EXPECT_EQ(orangeInk("now-playing-detail"), 0);
}

// The spectrum and the cover are hidden from accessibility, with no name and no children, so the
// now-playing button's own name carries the title and the state.
TEST_F(NowPlayingBarTest, TheCoverAndTheSpectrumSayNothingToAssistiveTechnology) {
    start();
    for (QWidget* decoration : std::initializer_list<QWidget*>{&part<SpectrumBars>("spectrum"),
                                                               bar().findChild<SoundArtwork*>("nowPlayingCover")}) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(decoration);
        ASSERT_NE(element, nullptr);
        EXPECT_TRUE(element->state().invisible);
        EXPECT_TRUE(element->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(element->childCount(), 0);
    }
    EXPECT_EQ(part<NowPlayingButton>("nowPlayingButton").accessibleName(), "Brown noise, Not playing");
}

TEST_F(NowPlayingBarTest, DrawsOnTheSharedSurface) {
    start();
    const auto shot = testing::screenshotOf(bar(), "now-playing-bar");
    EXPECT_EQ(qAlpha(shot.image().pixel(0, 0)), 0);  // outside the 16-point corner
    const QColor surface = composed(theme.surfaceTint(), ultraThinMaterial(theme.colorScheme));
    // x 380 is the middle of the 760-wide bar. Row 2 is inside the border and must match the
    // tinted material within 6 of alpha, while row 0 lies on the more opaque border.
    EXPECT_NEAR(shot.image().pixelColor(380, 2).alpha(), surface.alpha(), 6);
    EXPECT_GT(shot.image().pixelColor(380, 0).alpha(), surface.alpha() + 6);  // the border
    EXPECT_TRUE(shot.inOrder({"nowPlayingButton", "playButton", "nextButton", "spectrum", "volumeSlider"},
                             Qt::Horizontal));
}

}  // namespace
}  // namespace quenly
