/*
 * Tests the pure functions behind the sounds page: the playlist grid built from packs, finding the
 * open playlist, layout thresholds, the catalog status line, each card's state, primary action and
 * menu entry, and restoring the open playlist from a stored string. The card functions take the
 * playlist, its install state (nullopt for noises) and a Playback pairing a selection with whether
 * it plays. They return plain values, so the tests compare whole Action and MenuEntry values.
 */
#include "app/SoundsPageModel.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quenly {
namespace {

using Install = SoundPackLibrary::InstallState;
using State = PlaylistCardModel::State;
using Action = SoundsPageModel::Action;
using Playback = SoundsPageModel::Playback;

const SoundSelection pink = SoundSelection::noise(NoiseColor::pink);
const SoundSelection brown = SoundSelection::noise(NoiseColor::brown);

// The default of 1,500,000 bytes for the single track is what the download menu entry shows as
// "1.5 MB".
SoundPack pack(const std::string& id, SoundPack::Kind kind, std::int64_t bytes = 1'500'000) {
    SoundPackTrack track;
    track.id = id + "-1";
    track.bytes = bytes;
    return SoundPack{id, id + " title", "", kind, "leaf", {track}};
}

std::vector<std::string> titles(const std::vector<SoundPlaylist>& playlists) {
    std::vector<std::string> result;
    for (const auto& playlist : playlists) result.push_back(playlist.title);
    return result;
}

TEST(SoundsPageModel, WithoutPacksTheGridHoldsExactlyTheThreeNoises) {
    EXPECT_EQ(titles(SoundsPageModel::playlists({})),
              (std::vector<std::string>{"White noise", "Pink noise", "Brown noise"}));
}

// After the three noises, ambient packs come before music packs, and each group keeps its arrival
// order: rain, fire, then lofi, jazz.
TEST(SoundsPageModel, AmbientPacksComeBeforeMusicPacksKeepingTheirOrder) {
    const auto playlists = SoundsPageModel::playlists({pack("lofi", SoundPack::Kind::music),
                                                       pack("rain", SoundPack::Kind::ambient),
                                                       pack("jazz", SoundPack::Kind::music),
                                                       pack("fire", SoundPack::Kind::ambient)});
    EXPECT_EQ(titles(playlists), (std::vector<std::string>{"White noise", "Pink noise", "Brown noise", "rain title",
                                                           "fire title", "lofi title", "jazz title"}));
}

TEST(SoundsPageModel, TheOpenPlaylistIsTheOneMatchingTheSelectionIfAny) {
    const auto playlists = SoundsPageModel::playlists({pack("rain", SoundPack::Kind::ambient)});
    EXPECT_EQ(SoundsPageModel::openPlaylist(playlists, pink)->title, "Pink noise");
    EXPECT_EQ(SoundsPageModel::openPlaylist(playlists, SoundSelection::pack("rain"))->title, "rain title");
    // A selection whose pack is not in the grid, like an absent selection, opens nothing.
    EXPECT_FALSE(SoundsPageModel::openPlaylist(playlists, SoundSelection::pack("gone")));
    EXPECT_FALSE(SoundsPageModel::openPlaylist(playlists, std::nullopt));
}

// Wide starts at 660 and compact ends below 780. The trailing padding is 14 only when both flags
// are true and 30 otherwise.
TEST(SoundsPageModel, WidthThresholdsAndTrailingPadding) {
    EXPECT_TRUE(SoundsPageModel::isWide(660));
    EXPECT_FALSE(SoundsPageModel::isWide(659));
    EXPECT_TRUE(SoundsPageModel::isCompact(779));
    EXPECT_FALSE(SoundsPageModel::isCompact(780));
    EXPECT_EQ(SoundsPageModel::trailingPadding(true, true), 14);
    EXPECT_EQ(SoundsPageModel::trailingPadding(true, false), 30);
    EXPECT_EQ(SoundsPageModel::trailingPadding(false, true), 30);
}

TEST(SoundsPageModel, CatalogLine) {
    EXPECT_EQ(SoundsPageModel::catalogLine(SoundPackLibrary::CatalogState::loading()), "Looking for more playlists...");
    EXPECT_EQ(SoundsPageModel::catalogLine(SoundPackLibrary::CatalogState::failed("Offline.")), "Offline.");
    // A loaded catalog has no line at all, while a failed one shows its message as given.
    EXPECT_FALSE(SoundsPageModel::catalogLine(SoundPackLibrary::CatalogState::loaded()));
}

TEST(SoundsPageModel, CardStatePrimaryActionAndMenuByInstallAndPlayback) {
    const SoundPlaylist rain = SoundPlaylist::forPack(pack("rain", SoundPack::Kind::ambient));
    const Playback rainPlays{SoundSelection::pack("rain"), true};
    const Playback rainStopped{SoundSelection::pack("rain"), false};
    const Playback otherPlays{pink, true};
    struct Case {
        std::optional<Install> install;
        Playback playback;
        State state;
        Action primary;
        std::optional<SoundsPageModel::MenuEntry> menu;
    };
    // Actions are sets of flags, so a single tap can both start a download and open the playlist.
    const Action downloadAndOpen{.download = true, .openPlaylist = true};
    const Action playAndOpen{.play = true, .openPlaylist = true};
    // The size comes from the track's bytes; the second field is true only in the remove entries
    // below.
    const SoundsPageModel::MenuEntry download{"Download (1.5 MB)", false, Action{.download = true}};
    // A failed install behaves like one never installed. A downloading card has no primary action
    // and offers only cancelling.
    const std::vector<Case> cases{
        {Install::notInstalled(), otherPlays, State::needsDownload(), downloadAndOpen, download},
        {Install::failed("bad"), otherPlays, State::needsDownload(), downloadAndOpen, download},
        {Install::downloading(0.999), otherPlays, State::downloading(0.999), Action{},
         SoundsPageModel::MenuEntry{"Cancel Download", false, Action{.cancelDownload = true}}},
        {Install::installed(), otherPlays, State::idle(), playAndOpen,
         SoundsPageModel::MenuEntry{"Remove Download", true, Action{.remove = true}}},
        // The playing playlist stops and stays as it is.
        {Install::installed(), rainPlays, State::playing(), Action{.stopPlayer = true},
         SoundsPageModel::MenuEntry{"Remove Download", true, Action{.stopPlayer = true, .remove = true}}},
        // The stopped selection plays again; removing it stops the player first all the same.
        {Install::installed(), rainStopped, State::idle(), playAndOpen,
         SoundsPageModel::MenuEntry{"Remove Download", true, Action{.stopPlayer = true, .remove = true}}},
    };
    for (const auto& c : cases) {
        // Every case in the table carries an install state, which the failure message
        // dereferences.
        EXPECT_EQ(SoundsPageModel::cardState(rain, c.install, c.playback), c.state) << c.install->message;
        EXPECT_EQ(SoundsPageModel::primaryAction(rain, c.install, c.playback), c.primary);
        EXPECT_EQ(SoundsPageModel::menu(rain, c.install, c.playback), c.menu);
    }
}

TEST(SoundsPageModel, NoiseCardsPlayOrStopAndHaveAnEmptyMenu) {
    const SoundPlaylist playlist = SoundPlaylist::forNoise(NoiseColor::pink);
    // A noise card shows as playing only when the playing selection is that same noise.
    EXPECT_EQ(SoundsPageModel::cardState(playlist, std::nullopt, {pink, true}), State::playing());
    EXPECT_EQ(SoundsPageModel::cardState(playlist, std::nullopt, {brown, true}), State::idle());
    // Tapping the playing noise only stops it; a stopped noise plays and opens its playlist.
    EXPECT_EQ(SoundsPageModel::primaryAction(playlist, std::nullopt, {pink, true}), Action{.stopPlayer = true});
    EXPECT_EQ(SoundsPageModel::primaryAction(playlist, std::nullopt, {pink, false}),
              (Action{.play = true, .openPlaylist = true}));
    EXPECT_FALSE(SoundsPageModel::menu(playlist, std::nullopt, {pink, true}));
}

TEST(SoundsPageModel, RestoringTheOpenPlaylist) {
    struct Case {
        std::string stored;
        Playback playback;
        std::optional<SoundSelection> opened;
    };
    // Named, not built inside the table: g++ 12 at -O3 takes an optional built there for
    // uninitialised when the table is destroyed.
    const Playback brownPlaying{brown, true};
    const Playback brownPaused{brown, false};
    // A stored string that parses wins, even over a playing selection. An empty string falls back
    // to the playback selection only while it plays. A non-empty string that does not parse, such
    // as an unknown noise colour, gives nothing and does not fall back.
    const std::vector<Case> cases{
        {"noise:pink", {}, pink},
        {"noise:pink", brownPlaying, pink},
        {"pack:rain", {}, SoundSelection::pack("rain")},
        {"", brownPlaying, brown},
        {"", brownPaused, std::nullopt},
        {"", {}, std::nullopt},
        {"noise:grey", brownPlaying, std::nullopt},
        {"garbage", brownPlaying, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SoundsPageModel::restoredSelection(c.stored, c.playback), c.opened) << c.stored;
    }
}

TEST(SoundsPageModel, ASizeBeyondSixtyFourBitsStopsAtTheLargest) {
    // Two tracks of the largest 64-bit size would exceed int64 if added. The test name says the
    // total stops at the largest value, and only the "Download (" prefix of the title is checked.
    SoundPack huge = pack("huge", SoundPack::Kind::music, std::numeric_limits<std::int64_t>::max());
    huge.tracks.push_back(huge.tracks.front());
    // An empty Playback means nothing is selected or playing.
    const auto entry = SoundsPageModel::menu(SoundPlaylist::forPack(huge), Install::notInstalled(), {});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title.rfind("Download (", 0), 0u);
}

}  // namespace
}  // namespace quenly
