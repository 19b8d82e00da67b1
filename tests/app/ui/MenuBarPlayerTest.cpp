/*
 * Drives the menu bar's sound player strip against the fixture's player and library. Tests install
 * packs, start the player, and build the view lazily through view(). They then click parts found
 * by object name and compare labels, rings and the detail line with the player's state. Covers are
 * listed white, pink and brown noise first, then installed packs, and rings() reports one flag per
 * cover in that order. Clicks settle afterwards so player changes reach the view before the
 * checks.
 */
#include "app/ui/MenuBarPlayer.hpp"

#include "app/ui/MenuBarCoverButton.hpp"
#include "app/ui/SoundArtwork.hpp"
#include "app/ui/SpectrumBars.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/TransportButton.hpp"
#include "tests/app/ui/SoundViewsFixture.hpp"

#include <QSlider>

namespace quenly {
namespace {

const SoundSelection brown = SoundSelection::noise(NoiseColor::brown);
const SoundSelection white = SoundSelection::noise(NoiseColor::white);

class MenuBarPlayerTest : public testing::SoundViewsTest {
protected:
    // Built once per test on first use, at width 292 and its hinted height, themed dark ember,
    // then shown and waited on until exposed.
    MenuBarPlayer& view() {
        if (!view_) {
            // The open-sounds callback only counts calls, so tests can check how often the strip
            // asked to open Sounds.
            view_ = std::make_unique<MenuBarPlayer>(*player, *library, frames, [this] { ++soundsOpened; });
            view_->resize(292, view_->sizeHint().height());
            ThemeEnvironment::set(view_.get(), theme);
            view_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        }
        return *view_;
    }
    template <class T>
    T& part(const char* name) {
        // Looked up by objectName among all descendants; a missing part fails the expectation,
        // naming the part.
        T* found = view().findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    TransportButton& playButton() { return part<TransportButton>("menuBarPlayer.play"); }
    TransportButton& skipButton() { return part<TransportButton>("menuBarPlayer.skip"); }
    void click(QWidget& widget) {
        QTest::mouseClick(&widget, Qt::LeftButton, {}, widget.rect().center());
        settle();
    }
    std::vector<QString> coverLabels() {
        std::vector<QString> labels;
        for (const MenuBarCoverButton* cover : view().covers()) labels.push_back(cover->accessibleName());
        return labels;
    }
    std::vector<bool> rings() {
        std::vector<bool> shown;
        for (const MenuBarCoverButton* cover : view().covers()) shown.push_back(cover->isRingVisible());
        return shown;
    }

    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::dark};
    int soundsOpened = 0;
    std::unique_ptr<MenuBarPlayer> view_;
};

TEST_F(MenuBarPlayerTest, WithNothingSelectedShowsBrownNoiseNotPlayingAndPlayStartsIt) {
    start();
    // With no saved selection, the strip presents brown noise.
    EXPECT_EQ(view().playlist().title, "Brown noise");
    EXPECT_EQ(view().playlist().symbol, "moon.haze");
    EXPECT_EQ(part<MenuBarCoverButton>("menuBarPlayer.cover").artwork().palette(), SoundArtworkPalette::forID("noise-brown"));
    EXPECT_EQ(view().detail(), "Not playing");
    EXPECT_FALSE(view().showsProblem());
    EXPECT_EQ(playButton().symbol(), "play.fill");
    EXPECT_EQ(playButton().toolTip(), "Play");
    EXPECT_EQ(playButton().accessibleName(), "Play sound");
    // Noise has no tracks, so skip is hidden.
    EXPECT_FALSE(skipButton().isVisibleTo(&view()));
    // Three covers for the three noises, none ringed while nothing plays.
    EXPECT_EQ(rings(), (std::vector<bool>{false, false, false}));

    click(playButton());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->selection(), brown);
    EXPECT_EQ(view().detail(), "Noise");
    EXPECT_EQ(playButton().symbol(), "stop.fill");
    EXPECT_EQ(playButton().toolTip(), "Stop");
    EXPECT_EQ(playButton().accessibleName(), "Stop sound");
    EXPECT_TRUE(part<SpectrumBars>("menuBarPlayer.spectrum").isPlaying());
    EXPECT_TRUE(part<MenuBarCoverButton>("menuBarPlayer.cover").artwork().isPlaying());
    // Only the third cover, brown, is ringed while brown plays.
    EXPECT_EQ(rings(), (std::vector<bool>{false, false, true}));

    click(playButton());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(view().detail(), "Not playing");
    EXPECT_EQ(rings(), (std::vector<bool>{false, false, false}));
}

TEST_F(MenuBarPlayerTest, ASelectedPackTheLibraryNoLongerListsShowsBrownNoise) {
    // A saved selection that names a pack the library does not list.
    defaults->setData(BackgroundSoundPlayer::selectionKey, encodeSoundSelection(SoundSelection::pack("gone")));
    start();
    ASSERT_EQ(player->selection(), SoundSelection::pack("gone"));
    // The view falls back to showing brown noise but leaves the player's selection untouched.
    EXPECT_EQ(view().playlist(), SoundPlaylist::forNoise(NoiseColor::brown));
    EXPECT_EQ(player->selection(), SoundSelection::pack("gone"));
}

TEST_F(MenuBarPlayerTest, AMusicPackShowsItsTrackAndSkipsWhileOnlyNoiseAndAmbientHaveNoSkip) {
    install("mix", SoundPack::Kind::music, {"first", "second"});
    install("rain", SoundPack::Kind::ambient, {"drops"});
    start();
    // The ambient pack is listed before the music pack, though the music pack was installed first.
    EXPECT_EQ(coverLabels(), (std::vector<QString>{"Play White noise", "Play Pink noise", "Play Brown noise",
                                                   "Play rain title", "Play mix title"}));

    play(SoundSelection::pack("mix"));
    ASSERT_TRUE(player->canSkip());
    // The detail line for a music track is its title, a middle dot and its artist.
    const auto heard = [&] { return player->currentTrack()->title + " \u00B7 " + player->currentTrack()->artist; };
    const std::string first = heard();
    EXPECT_EQ(view().detail(), first);
    EXPECT_TRUE(skipButton().isVisibleTo(&view()));
    EXPECT_TRUE(skipButton().isEnabled());
    EXPECT_EQ(skipButton().toolTip(), "Next track");
    EXPECT_EQ(skipButton().accessibleName(), "Next track");
    // The fifth cover, the music pack, is the only one ringed.
    EXPECT_EQ(rings(), (std::vector<bool>{false, false, false, false, true}));
    click(skipButton());
    EXPECT_NE(heard(), first);
    EXPECT_EQ(view().detail(), heard());

    player->stop();
    settle();
    EXPECT_TRUE(skipButton().isVisibleTo(&view()));
    // Skip stays visible for a music pack when stopped, but is disabled.
    EXPECT_FALSE(skipButton().isEnabled());  // stopped: nothing to skip

    play(SoundSelection::pack("rain"));
    // An ambient pack's detail reads Nature, and, like noise, it hides skip.
    EXPECT_EQ(view().detail(), "Nature");
    EXPECT_FALSE(skipButton().isVisibleTo(&view()));
    play(white);
    EXPECT_FALSE(skipButton().isVisibleTo(&view()));
}

TEST_F(MenuBarPlayerTest, PlayingWhiteNoiseRingsTheWhiteCoverOnly) {
    start();
    // Clicking the first cover both selects white noise and starts it.
    click(*view().covers()[0]);
    EXPECT_EQ(player->selection(), white);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(view().playlist().title, "White noise");
    EXPECT_EQ(view().detail(), "Noise");
    EXPECT_EQ(rings(), (std::vector<bool>{true, false, false}));
    // None of the strip's cover artworks animates, even the one playing.
    for (const MenuBarCoverButton* cover : view().covers()) EXPECT_FALSE(cover->artwork().isPlaying());

    // The ring is drawn in the palette's base colour over the cover's edge.
    const auto shot = testing::screenshotOf(view(), "menu-bar-player-ring");
    // The ring is sampled at the top centre, 1 point in from the edge, within a tolerance of 30;
    // the pink cover must not match.
    const int middle = MenuBarPlayer::stripCoverSide / 2;
    EXPECT_TRUE(shot.hasColor("menuBarPlayer.cover.0", QPoint(middle, 1), theme.baseColor(), 30));
    EXPECT_FALSE(shot.hasColor("menuBarPlayer.cover.1", QPoint(middle, 1), theme.baseColor(), 30));
}

TEST_F(MenuBarPlayerTest, AProblemWhileStoppedTakesTheSecondLineInOrange) {
    // With no output devices, playing fails: the player records a problem and does not play.
    hardware->outputs = {};
    start();
    play(brown);
    ASSERT_TRUE(player->problem());
    ASSERT_FALSE(player->isPlaying());
    EXPECT_EQ(view().detail(), *player->problem());
    EXPECT_TRUE(view().showsProblem());
}

TEST_F(MenuBarPlayerTest, WithoutInstalledPacksTheStripHoldsThreeNoisesAndMore) {
    start();
    EXPECT_EQ(coverLabels(), (std::vector<QString>{"Play White noise", "Play Pink noise", "Play Brown noise"}));
    EXPECT_EQ(view().covers()[1]->toolTip(), "Play Pink noise");
    EXPECT_EQ(view().covers()[1]->artwork().palette(), SoundArtworkPalette::forID("noise-pink"));
    auto& more = part<QAbstractButton>("menuBarPlayer.more");
    EXPECT_EQ(more.accessibleName(), "More sounds");
    EXPECT_EQ(more.toolTip(), "More sounds");
    // The more button and the main cover each call openSounds, so there are two calls and nothing
    // plays.
    click(more);
    auto& cover = part<MenuBarCoverButton>("menuBarPlayer.cover");
    EXPECT_EQ(cover.toolTip(), "Open Sounds");
    EXPECT_EQ(cover.accessibleName(), "Open Sounds");
    click(cover);
    EXPECT_EQ(soundsOpened, 2);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(MenuBarPlayerTest, TheSliderSetsAndFollowsTheVolume) {
    start();
    auto& slider = part<QSlider>("menuBarPlayer.volume");
    EXPECT_EQ(slider.accessibleName(), "Sound volume");
    // Volume 0.5 shows as 500, 250 sets 0.25, and 0.8 shows as 800, so the slider value is the
    // volume times 1000.
    EXPECT_EQ(slider.value(), 500);
    slider.setValue(250);
    EXPECT_DOUBLE_EQ(player->volume(), 0.25);
    player->setVolume(0.8);
    settle();
    EXPECT_EQ(slider.value(), 800);
}

}  // namespace
}  // namespace quenly
