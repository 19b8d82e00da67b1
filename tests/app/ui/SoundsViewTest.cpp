/*
 * Checks SoundsView, the Sounds page, over the fixture's real player and library. The areas
 * covered are its card grid and the catalog fetch with retry, opening and closing a playlist's
 * panel and storing that choice, the cards' primary action, removing a download, and restoring the
 * open playlist when the page is shown. It also checks the panel's move between a side column and
 * a place under the grid, the spring animations with and without reduced motion, and the
 * now-playing bar. page() replaces any earlier page and waits for its catalog fetch. Motion
 * advances only by executor time, with finishMotion() giving it one virtual second.
 */
#include "app/ui/SoundsView.hpp"

#include "app/ui/NowPlayingBar.hpp"
#include "app/ui/PlaylistCard.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/TracklistPanel.hpp"
#include "tests/app/ui/SoundViewsFixture.hpp"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QMenu>

#include <array>
#include <cstdlib>

namespace quenly {
namespace {

// Used both to open playlists and to compare against the page's and the player's selections.
const SoundSelection pink = SoundSelection::noise(NoiseColor::pink);
const SoundSelection brown = SoundSelection::noise(NoiseColor::brown);

// Wraps the packs in a catalog and encodes it as the hub serves it.
std::string catalogOf(const std::vector<SoundPack>& packs) { return encodeSoundPackCatalog(SoundPackCatalog{1, packs}); }

class SoundsViewTest : public testing::SoundViewsTest {
protected:
    // Builds a new page each call, destroying any earlier one. Addresses the page asks to open are
    // recorded in opened.
    SoundsView& page(int width = 900) {
        page_ = std::make_unique<SoundsView>(*player, *library, defaults, frames,
                                             [this](const std::string& address) { opened.push_back(address); });
        page_->resize(width, 640);
        ThemeEnvironment::set(page_.get(), theme);
        page_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        // A fetch the page started ends before the test goes on, so none is left running.
        loadCatalog();
        return *page_;
    }
    // Must be served before start() or a retry for the next fetch to see it.
    void serveCatalog(const std::vector<SoundPack>& packs) {
        testsupport::HubAnswer answer;
        answer.body = catalogOf(packs);
        hub.serve("/sounds/catalog.json", answer);
    }
    void loadCatalog() {
        // Runs the main executor until the catalog has left loading, whether it loaded or failed.
        executor.runUntil([&] { return library->catalogState().kind != SoundPackLibrary::CatalogState::Kind::loading; });
        settle();
    }
    // Titles in the page's card order.
    std::vector<std::string> cardTitles() const {
        std::vector<std::string> titles;
        for (auto* card : page_->cards()) titles.push_back(card->playlist().title);
        return titles;
    }
    // Lets the page's spring settle on virtual time.
    void finishMotion() {
        // A whole virtual second lets every spring come to rest.
        executor.advance(1);
        settle();
    }
    // The panel that is still fading out after a close. It is found by name and is null once
    // deleted.
    QWidget* leavingPanel() const { return page_->findChild<QWidget*>("leavingTracklistPanel"); }
    // A widget without an opacity effect counts as fully opaque.
    static double opacityOf(QWidget* widget) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        return effect ? effect->opacity() : 1;
    }
    PlaylistCard* card(const SoundSelection& selection) const {
        // Cards are named "card." followed by the selection's storage key.
        return page_->findChild<PlaylistCard*>(QString::fromStdString("card." + selection.storageKey()));
    }
    // The red, green and blue of a pixel on the cover's leading edge, where the open ring lies.
    std::array<int, 3> ringPixel(const SoundSelection& selection) const {
        PlaylistCard* shown = card(selection);
        const QColor colour = shown->grab().toImage().pixelColor(1, shown->width() / 2);
        return {colour.red(), colour.green(), colour.blue()};
    }
    // "<absent>" tells a missing key apart from a stored empty string.
    std::string stored() const { return defaults->string(SoundsPageModel::storageKey).value_or("<absent>"); }
    // Counts the hub requests made for the catalog.
    std::size_t catalogRequests() const { return hub.requestsFor("/sounds/catalog.json").size(); }

    // The theme applied to each page that page() builds.
    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    std::unique_ptr<SoundsView> page_;
    std::vector<std::string> opened;
};

TEST_F(SoundsViewTest, WithNothingLoadedTheGridHoldsTheThreeNoisesAndAFailedCatalogOffersTryAgain) {
    testsupport::HubAnswer failing;
    failing.status = 500;
    hub.serve("/sounds/catalog.json", failing);
    start();
    page();
    // The three noises are on the grid whatever the catalog's state.
    EXPECT_EQ(cardTitles(), (std::vector<std::string>{"White noise", "Pink noise", "Brown noise"}));
    loadCatalog();
    ASSERT_EQ(library->catalogState().kind, SoundPackLibrary::CatalogState::Kind::failed);
    auto* retry = page_->findChild<QAbstractButton*>("tryAgain");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Try Again");
    // The new catalog is served before the click, so the retry receives it.
    const std::size_t before = catalogRequests();
    serveCatalog({SoundPack{"lofi", "Lofi", "", SoundPack::Kind::music, "leaf", {}},
                  SoundPack{"rain", "Rain", "", SoundPack::Kind::ambient, "leaf", {}}});
    QTest::mouseClick(retry, Qt::LeftButton);
    loadCatalog();
    // The click makes exactly one more request.
    EXPECT_EQ(catalogRequests(), before + 1);
    // Nature before music, whatever the catalog's order.
    EXPECT_EQ(cardTitles(), (std::vector<std::string>{"White noise", "Pink noise", "Brown noise", "Rain", "Lofi"}));
    // Once the catalog has loaded, the status area with the retry button is hidden.
    EXPECT_FALSE(page_->findChild<QWidget*>("catalogStatus")->isVisible());
}

TEST_F(SoundsViewTest, AShownPageFetchesTheCatalogOnlyWhileItIsNotLoaded) {
    serveCatalog({});
    start();
    page();
    loadCatalog();
    // Hiding and re-showing a page whose catalog is already loaded makes no new request.
    EXPECT_EQ(catalogRequests(), 1u);
    page_->hide();
    page_->show();
    settle();
    EXPECT_EQ(catalogRequests(), 1u);
}

TEST_F(SoundsViewTest, ACardClickOpensItsPanelAndStoresItAndClosingStoresEmpty) {
    serveCatalog({});
    start();
    page();
    EXPECT_EQ(page_->panel(), nullptr);
    auto* card = page_->cards()[1];
    // Clicks inside the second card, which is pink noise.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(46, 40));
    settle();
    EXPECT_EQ(page_->openSelection(), pink);
    EXPECT_EQ(stored(), "noise:pink");
    ASSERT_NE(page_->panel(), nullptr);
    EXPECT_EQ(page_->panel()->playlist().title, "Pink noise");
    EXPECT_TRUE(card->isOpen());
    EXPECT_FALSE(player->isPlaying());  // opening does not play

    auto* close = page_->panel()->findChild<QAbstractButton*>("closeTracklist");
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    settle();
    // Closing empties the selection and stores "", not a missing key.
    EXPECT_FALSE(page_->openSelection());
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(page_->panel(), nullptr);
}

TEST_F(SoundsViewTest, ThePrimaryActionPlaysAndOpensThenStops) {
    serveCatalog({});
    start();
    page();
    // The third card is brown noise.
    page_->cards()[2]->runPrimary();
    settle();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->selection(), brown);
    EXPECT_EQ(stored(), "noise:brown");
    EXPECT_EQ(page_->cards()[2]->state(), PlaylistCard::State::playing());
    // The playlist is closed first, so the second run is seen to stop the sound without reopening
    // anything.
    page_->closePlaylist();
    page_->cards()[2]->runPrimary();
    settle();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(page_->openSelection());  // stopping leaves the open playlist as it is
    EXPECT_EQ(page_->menuFor(brown), nullptr);  // noise has no menu
}

TEST_F(SoundsViewTest, RemovingThePlayersSelectionStopsItFirst) {
    // Installed before start(), which reads the packs folder.
    const SoundPack mix = install("mix", SoundPack::Kind::music, {"first", "second"});
    serveCatalog({mix});
    start();
    page();
    loadCatalog();
    play(SoundSelection::pack("mix"));
    QMenu* menu = page_->menuFor(SoundSelection::pack("mix"));
    ASSERT_NE(menu, nullptr);
    // An installed pack's menu holds only Remove Download.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove Download");
    // Removing the pack while it plays must stop the player, and the pack is then not installed.
    menu->actions()[0]->trigger();
    settle();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(library->state(mix).kind, SoundPackLibrary::InstallState::Kind::notInstalled);
    // The same pack's menu now offers to download it.
    EXPECT_EQ(page_->menuFor(SoundSelection::pack("mix"))->actions()[0]->text(), "Download (0 bytes)");
}

TEST_F(SoundsViewTest, RestoringTheOpenPlaylistWhenShown) {
    serveCatalog({});
    start();
    // A stored key is restored when the page is shown.
    defaults->setString(SoundsPageModel::storageKey, "noise:pink");
    page();
    EXPECT_EQ(page_->openSelection(), pink);
    page_.reset();

    defaults->setString(SoundsPageModel::storageKey, "");
    // With nothing stored, the player's current selection opens, and the store stays "".
    play(brown);
    page();
    EXPECT_EQ(page_->openSelection(), brown);
    EXPECT_EQ(stored(), "");
    page_.reset();

    // An unreadable key opens nothing and is left in the store as it was.
    defaults->setString(SoundsPageModel::storageKey, "not a key");
    page();
    EXPECT_FALSE(page_->openSelection());
    EXPECT_EQ(page_->panel(), nullptr);
    EXPECT_EQ(stored(), "not a key");
    page_.reset();

    // With nothing stored and the player stopped, no playlist opens.
    player->stop();
    settle();
    defaults->setString(SoundsPageModel::storageKey, "");
    page();
    EXPECT_FALSE(page_->openSelection());
}

TEST_F(SoundsViewTest, ThePanelMovesBetweenTheSideColumnAndUnderTheGridWithoutClosing) {
    serveCatalog({});
    start();
    // 660 is wide and 659 is narrow, as the resizes below show.
    page(660);
    page_->openPlaylist(pink);
    finishMotion();
    ASSERT_TRUE(page_->isWide());
    ASSERT_NE(page_->panel(), nullptr);
    EXPECT_TRUE(page_->panel()->isColumn());
    auto shot = testing::screenshotOf(*page_, "sounds-wide");
    const QRect panel = shot.child("tracklistPanel");
    EXPECT_EQ(panel.width(), 220);
    // QRect's right() is inclusive, so the panel ends 18 pixels from the page's edge: 660 − 641 −
    // 1 = 18.
    EXPECT_EQ(660 - panel.right() - 1, 18);
    EXPECT_EQ(shot.child("sideColumn").bottom() - panel.bottom(), 14);
    EXPECT_TRUE(shot.hasInk("pageHeader"));
    EXPECT_TRUE(shot.inOrder({"pageHeader", "coverGrid"}));

    // One pixel narrower moves the panel under the grid, keeping the same selection and panel.
    page_->resize(659, 640);
    settle();
    EXPECT_FALSE(page_->isWide());
    EXPECT_EQ(page_->openSelection(), pink);
    ASSERT_NE(page_->panel(), nullptr);
    EXPECT_FALSE(page_->panel()->isColumn());
    shot = testing::screenshotOf(*page_, "sounds-narrow");
    EXPECT_TRUE(shot.inOrder({"coverGrid", "tracklistPanel"}));
    // Below the grid, the panel starts 30 pixels in and takes the grid's width.
    EXPECT_EQ(shot.child("tracklistPanel").left(), 30);
    EXPECT_EQ(shot.child("tracklistPanel").width(), shot.child("coverGrid").width());

    page_->resize(660, 640);
    settle();
    EXPECT_TRUE(page_->panel()->isColumn());
}

TEST_F(SoundsViewTest, OpeningSpringsTheSideColumnInAndClosingFadesItOutTowardTheTrailingEdge) {
    serveCatalog({});
    start();
    page(900);
    // Recorded before opening, so the width can be seen to narrow and then return.
    const int scrollWidth = page_->findChild<QWidget*>("soundsScroll")->width();
    page_->openPlaylist(pink);
    settle();
    auto* panel = page_->panel();
    ASSERT_NE(panel, nullptr);
    // Right after opening, the spring has not advanced yet, although the store is already written.
    EXPECT_EQ(page_->sideColumnPresence(), 0);
    EXPECT_EQ(stored(), "noise:pink");

    executor.advance(5 * FrameClock::frameInterval + 1e-6);  // just past a frame
    settle();
    const double entering = page_->sideColumnPresence();
    EXPECT_GT(entering, 0.1);
    EXPECT_LT(entering, 0.9);
    // The panel's opacity and the card's ring both follow the column's presence.
    EXPECT_NEAR(opacityOf(panel), entering, 1e-3);
    EXPECT_NEAR(card(pink)->openRingOpacity(), entering, 1e-9);
    // The panel keeps its width and comes in from beyond the trailing edge.
    EXPECT_EQ(panel->width(), 220);
    const int enteringLeft = panel->mapTo(page_.get(), QPoint()).x();
    // A left edge beyond 900 − 18 − 220 = 662 means the panel is still right of where it comes to
    // rest.
    EXPECT_GT(enteringLeft, 900 - 18 - 220);
    EXPECT_LT(page_->findChild<QWidget*>("soundsScroll")->width(), scrollWidth);

    finishMotion();
    EXPECT_EQ(page_->sideColumnPresence(), 1);
    EXPECT_EQ(card(pink)->openRingOpacity(), 1);
    // The opacity effect is removed once the spring comes to rest.
    EXPECT_EQ(panel->graphicsEffect(), nullptr);
    auto shot = testing::screenshotOf(*page_, "sounds-column-open");
    EXPECT_EQ(900 - shot.child("tracklistPanel").right() - 1, 18);
    EXPECT_TRUE(shot.hasInk("tracklistPanel"));
    const int openLeft = shot.child("tracklistPanel").left();

    // Closing clears panel() and the store at once, while the same widget stays on as the leaving
    // panel.
    page_->closePlaylist();
    settle();
    EXPECT_EQ(page_->panel(), nullptr);
    EXPECT_EQ(stored(), "");
    ASSERT_EQ(leavingPanel(), panel);
    executor.advance(5 * FrameClock::frameInterval + 1e-6);  // just past a frame
    settle();
    const double leaving = page_->sideColumnPresence();
    EXPECT_GT(leaving, 0.1);
    EXPECT_LT(leaving, 0.9);
    EXPECT_NEAR(opacityOf(panel), leaving, 1e-3);
    EXPECT_NEAR(card(pink)->openRingOpacity(), leaving, 1e-9);
    // While leaving, the panel moves toward the trailing edge, by less than 40 pixels at this
    // point.
    const int travelled = panel->mapTo(page_.get(), QPoint()).x() - openLeft;
    EXPECT_GT(travelled, 0);
    EXPECT_LT(travelled, 40);
    shot = testing::screenshotOf(*page_, "sounds-column-leaving");
    EXPECT_TRUE(shot.hasInk("leavingTracklistPanel"));

    finishMotion();
    EXPECT_EQ(card(pink)->openRingOpacity(), 0);
    // The leaving panel is deleted later, so deferred deletions must run before it disappears.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(leavingPanel(), nullptr);
    EXPECT_FALSE(page_->findChild<QWidget*>("sideColumn")->isVisible());
    // With the column gone, the scroll area regains the width it had before opening.
    EXPECT_EQ(page_->findChild<QWidget*>("soundsScroll")->width(), scrollWidth);
}

// Opening another playlist moves the ring: the old card's fades out as the new card's fades
// in, on the page's spring, drawn at the opacity reached.
TEST_F(SoundsViewTest, SwitchingPlaylistsFadesOneOpenRingOutAndTheOtherIn) {
    serveCatalog({});
    start();
    page(900);
    // The ring pixel of the brown card is taken before any playlist is opened.
    const auto closedPixel = ringPixel(brown);
    page_->openPlaylist(pink);
    finishMotion();
    page_->openPlaylist(brown);
    // Right after switching, the old ring is still full and the new ring has not started.
    settle();
    EXPECT_EQ(card(pink)->openRingOpacity(), 1);
    EXPECT_EQ(card(brown)->openRingOpacity(), 0);

    executor.advance(5 * FrameClock::frameInterval + 1e-6);  // just past a frame
    settle();
    const double fading = card(pink)->openRingOpacity();
    EXPECT_GT(fading, 0.1);
    EXPECT_LT(fading, 0.9);
    // The two rings move together, with opacities that add up to 1.
    EXPECT_NEAR(card(brown)->openRingOpacity(), 1 - fading, 1e-9);
    const auto midwayPixel = ringPixel(brown);

    finishMotion();
    EXPECT_EQ(card(pink)->openRingOpacity(), 0);
    EXPECT_EQ(card(brown)->openRingOpacity(), 1);
    const auto openPixel = ringPixel(brown);
    // On the channel where the ring shows most, the pixel midway lies strictly between.
    std::size_t channel = 0;
    // Picks the channel where the open and closed pixels differ most.
    for (std::size_t c = 1; c < 3; ++c) {
        if (std::abs(openPixel[c] - closedPixel[c]) > std::abs(openPixel[channel] - closedPixel[channel])) channel = c;
    }
    // A difference of at least 20 makes the midway check meaningful. Midway must be more than 2
    // from each end.
    ASSERT_GE(std::abs(openPixel[channel] - closedPixel[channel]), 20);
    EXPECT_GT(std::abs(midwayPixel[channel] - closedPixel[channel]), 2);
    EXPECT_GT(std::abs(openPixel[channel] - midwayPixel[channel]), 2);
}

TEST_F(SoundsViewTest, WithReducedMotionOpeningAndClosingChangeThePageAtOnce) {
    // With reduced motion forced on, presence jumps straight to 1 or 0, with no effect and no
    // leaving panel.
    platform::ui::ReduceMotion::setOverride(true);
    serveCatalog({});
    start();
    page(900);
    page_->openPlaylist(pink);
    settle();
    EXPECT_EQ(page_->sideColumnPresence(), 1);
    EXPECT_EQ(card(pink)->openRingOpacity(), 1);
    ASSERT_NE(page_->panel(), nullptr);
    EXPECT_EQ(page_->panel()->graphicsEffect(), nullptr);
    const auto shot = testing::screenshotOf(*page_, "sounds-column-reduced-motion");
    EXPECT_EQ(shot.child("tracklistPanel").width(), 220);
    EXPECT_EQ(900 - shot.child("tracklistPanel").right() - 1, 18);

    page_->closePlaylist();
    settle();
    EXPECT_EQ(page_->sideColumnPresence(), 0);
    EXPECT_EQ(card(pink)->openRingOpacity(), 0);
    EXPECT_EQ(leavingPanel(), nullptr);
    EXPECT_FALSE(page_->findChild<QWidget*>("sideColumn")->isVisible());
}

TEST_F(SoundsViewTest, TheNowPlayingBarIsCompactBelowAnAvailableWidthOf780AndRevealsItsPlaylist) {
    serveCatalog({});
    start();
    // At these page widths the bar is compact at 779 and full at 780.
    page(779);
    EXPECT_TRUE(page_->nowPlayingBar().isCompact());
    page_->resize(780, 640);
    settle();
    EXPECT_FALSE(page_->nowPlayingBar().isCompact());
    auto* reveal = page_->nowPlayingBar().findChild<QAbstractButton*>("nowPlayingButton");
    // The bar's button opens brown noise's playlist and stores it.
    QTest::mouseClick(reveal, Qt::LeftButton, {}, reveal->rect().center());
    settle();
    EXPECT_EQ(page_->openSelection(), brown);
    EXPECT_EQ(stored(), "noise:brown");
}

}  // namespace
}  // namespace quenly
