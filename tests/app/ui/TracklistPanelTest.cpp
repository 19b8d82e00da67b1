/*
 * Tests the tracklist panel for noise and for sound packs: its summary text, rows and credit, the
 * primary button's play, stop and download states, which addresses become links, and the column
 * layout. The fixture builds one panel at a time through panel(), which replaces and destroys any
 * previous one, applies a light theme and waits until it is exposed. Close and open-address
 * callbacks are recorded in closes and opened. Child widgets are found by object name through
 * part(), and settle() lets the player act on clicks before checks.
 */
#include "app/ui/TracklistPanel.hpp"

#include "app/ui/LinearProgressBar.hpp"
#include "app/ui/ProminentButton.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/ThemedLabel.hpp"
#include "app/ui/TracklistRow.hpp"
#include "platform/crypto/Digest.hpp"
#include "tests/app/ui/SoundViewsFixture.hpp"

#include <QAccessible>
#include <QMenu>

namespace quenly {
namespace {

using Install = SoundPackLibrary::InstallState;

class TracklistPanelTest : public testing::SoundViewsTest {
protected:
    // Builds the panel 260 wide and either 400 high as a column or as tall as its size hint; the
    // light theme is set before showing so first paint already uses it.
    TracklistPanel& panel(SoundPlaylist playlist, bool isColumn = false) {
        panel_ = std::make_unique<TracklistPanel>(
            std::move(playlist), *player, *library, isColumn, [this] { ++closes; },
            [this](const std::string& address) { opened.push_back(address); }, &frames);
        panel_->resize(260, isColumn ? 400 : panel_->sizeHint().height());
        ThemeEnvironment::set(panel_.get(), theme);
        panel_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel_.get()));
        return *panel_;
    }
    template <class T>
    T* part(const char* name) {
        // Returns nullptr when no child of that type and name exists, which the link and scroll
        // tests rely on.
        return panel_->findChild<T*>(name);
    }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    std::unique_ptr<TracklistPanel> panel_;
    std::vector<std::string> opened;
    int closes = 0;
};

// Noise has no tracks, so the panel shows one pseudo-row that stands for the generated sound.
TEST_F(TracklistPanelTest, ANoisePanelHasOnePseudoRowItsCreditAndPlays) {
    start();
    auto& shown = panel(SoundPlaylist::forNoise(NoiseColor::pink));
    EXPECT_EQ(part<ThemedLabel>("panelSummary")->text(), QString::fromUtf8("Endless \u00B7 generated live"));
    ASSERT_EQ(shown.rows().size(), 1u);
    EXPECT_EQ(shown.rows()[0]->content().artist, "Generated on your computer");
    EXPECT_EQ(part<ThemedLabel>("creditText")->text(), "Never loops. Nothing to download, nothing to credit.");
    auto* button = part<ProminentButton>("primaryButton");
    EXPECT_EQ(button->text(), "Play");
    click(button);
    settle();
    EXPECT_EQ(player->selection(), SoundSelection::noise(NoiseColor::pink));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(button->text(), "Stop");
    // The row plays again; only the button stops.
    click(shown.rows()[0]);
    settle();
    EXPECT_TRUE(player->isPlaying());
    ASSERT_EQ(shown.rows().size(), 1u);
    EXPECT_TRUE(shown.rows()[0]->content().isPlaying);
    click(button);
    settle();
    EXPECT_FALSE(player->isPlaying());

    click(part<QWidget>("closeTracklist"));
    EXPECT_EQ(closes, 1);
}

TEST_F(TracklistPanelTest, MusicRowsMarkTheCurrentTrackAndRestartFromAnother) {
    const SoundPack mix = install("mix", SoundPack::Kind::music, {"first", "second", "third"});
    start();
    auto& shown = panel(SoundPlaylist::forPack(mix));
    // The playing row's accessible name ends in "playing", while the others start with "Play".
    EXPECT_EQ(part<ThemedLabel>("panelSummary")->text(), QString::fromUtf8("3 tracks \u00B7 1 min \u00B7 shuffled"));
    click(shown.rows()[1]);
    settle();
    ASSERT_TRUE(player->currentTrack());
    EXPECT_EQ(player->currentTrack()->id, "second");
    const auto rows = shown.rows();
    EXPECT_EQ((std::vector<bool>{rows[0]->content().isPlaying, rows[1]->content().isPlaying, rows[2]->content().isPlaying}),
              (std::vector<bool>{false, true, false}));
    EXPECT_EQ(rows[1]->accessibleName(), "second title by second artist, playing");
    EXPECT_EQ(rows[0]->accessibleName(), "Play first title by first artist");
    EXPECT_EQ(part<ProminentButton>("primaryButton")->text(), "Stop");
}

TEST_F(TracklistPanelTest, ADownloadingPackShowsItsProgressBlockAndDimmedRows) {
    start();
    // A 65,536-byte body with its SHA-256 digest gives a track whose download can be checked
    // against the digest.
    const std::string body(1 << 16, 'a');
    SoundPackTrack track;
    track.id = "rain1";
    track.title = "Drops";
    track.artist = "Ann";
    track.file = "rain1.wav";
    track.bytes = static_cast<std::int64_t>(body.size());
    track.sha256 = platform::crypto::Digest::sha256(body);
    const SoundPack rain{"rain", "Rain", "", SoundPack::Kind::ambient, "leaf", {track}};
    testsupport::HubAnswer paused;
    paused.body = body;
    // The served answer pauses partway, which keeps the pack in the downloading state while the
    // panel is checked.
    paused.pauseAfter = 1000;
    hub.serve("/sounds/rain1.wav", paused);

    auto& shown = panel(SoundPlaylist::forPack(rain));
    // 65,536 bytes are shown in decimal kilobytes as 65.5 kB.
    EXPECT_EQ(part<ProminentButton>("primaryButton")->text(), "Download 65.5 kB");
    ASSERT_EQ(shown.rows().size(), 1u);
    EXPECT_NE(shown.rows()[0]->graphicsEffect(), nullptr);  // dimmed
    click(shown.rows()[0]);  // a row of a pack that is not installed downloads it
    executor.runUntil([&] {
        const auto state = library->state(rain);
        return state.kind == Install::Kind::downloading && state.fraction > 0;
    });
    settle();
    EXPECT_FALSE(part<ProminentButton>("primaryButton")->isVisible());
    auto* block = part<QWidget>("downloadProgress");
    ASSERT_TRUE(block->isVisible());
    const double fraction = library->state(rain).fraction;
    // The percentage is truncated, not rounded: a fraction of 0.019 shows 1 %.
    EXPECT_EQ(shown.primaryControl().title, "Downloading " + std::to_string(static_cast<int>(fraction * 100)) + "%");
    EXPECT_DOUBLE_EQ(part<LinearProgressBar>("downloadBar")->value(), fraction);
    // The progress block's accessible name repeats the primary control's title, so screen readers
    // hear the same progress.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(block)->text(QAccessible::Name),
              QString::fromStdString(shown.primaryControl().title));
    EXPECT_FALSE(player->isPlaying());
    // Cancelling and waiting until the download has stopped keeps the download from outliving the
    // test.
    library->cancelDownload(rain);
    executor.runUntil([&] { return library->state(rain).kind != Install::Kind::downloading; });
}

// The second track differs from the first only in a file: source address.
TEST_F(TracklistPanelTest, OnlyHttpAddressesBecomeLinksAndMenuEntries) {
    start();
    SoundPackTrack web;
    web.id = "web";
    web.title = "Web";
    web.artist = "Ann";
    web.license = "CC0";
    web.licenseURL = platform::net::Url::parse("https://example.org/cc0");
    web.sourceURL = platform::net::Url::parse("https://example.org/recording");
    SoundPackTrack local = web;
    local.id = "local";
    local.sourceURL = platform::net::Url::parse("file:///etc/passwd");
    const SoundPack linked{"linked", "Linked", "", SoundPack::Kind::ambient, "leaf", {web, local}};

    auto& shown = panel(SoundPlaylist::forPack(linked));
    auto* link = part<QLabel>("licenceLink");
    ASSERT_NE(link, nullptr);
    // The link takes the credit's colour from the theme, also after the theme changes.
    EXPECT_EQ(link->palette().color(QPalette::Link), theme.tertiaryLabelColor());
    const MainWindowTheme dark{WaveformPalette::ember, ColorScheme::dark};
    ThemeEnvironment::set(&shown, dark);
    EXPECT_EQ(link->palette().color(QPalette::Link), dark.tertiaryLabelColor());
    Q_EMIT link->linkActivated(QStringLiteral("https://example.org/cc0"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/cc0"});
    ASSERT_NE(shown.rows()[0]->menu(), nullptr);
    // Only a track with an http source gets a context menu, and its first entry opens that source.
    EXPECT_EQ(shown.rows()[0]->menu()->actions().at(0)->text(), "View Original Recording");
    shown.rows()[0]->menu()->actions().at(0)->trigger();
    EXPECT_EQ(opened.back(), "https://example.org/recording");
    EXPECT_EQ(shown.rows()[1]->menu(), nullptr);  // a file: address is never offered

    SoundPack fileLicence = linked;
    // A file: licence address removes the licence link entirely.
    fileLicence.tracks[0].licenseURL = platform::net::Url::parse("file:///etc/passwd");
    panel(SoundPlaylist::forPack(fileLicence));
    EXPECT_EQ(part<QLabel>("licenceLink"), nullptr);
    // A prefix check: every opened address starts with the https scheme.
    for (const auto& address : opened) EXPECT_EQ(address.rfind("https://", 0), 0u);
}

TEST_F(TracklistPanelTest, AsAColumnTheRowsScrollBetweenHeaderAndButton) {
    start();
    auto& below = panel(SoundPlaylist::forNoise(NoiseColor::white));
    // Without the column layout no scroll area is built.
    EXPECT_EQ(part<QWidget>("tracklistScroll"), nullptr);
    EXPECT_FALSE(below.isColumn());
    // Rebuilding as a column, 400 high, puts the rows in a scroll area.
    panel(SoundPlaylist::forNoise(NoiseColor::white), true);
    EXPECT_NE(part<QWidget>("tracklistScroll"), nullptr);
}

}  // namespace
}  // namespace quenly
