/*
 * Checks the menu-bar player's presentation rules over packs and install states built in memory.
 * playable builds the cover strip from a pack list and an install-state map. detail picks the
 * status line from the playlist, the play flag, the current track and any problem. isCurrent
 * decides which cover is marked as playing, and showsSkip decides whether the skip control
 * appears. Each test builds SoundPlaylist values through forPack and forNoise, so the expectations
 * also pin how those factories set kind labels, symbols and artwork.
 */
#include "app/MenuBarPlayerPresentation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenly {
namespace {

using State = SoundPackLibrary::InstallState;

// Builds a track-less pack whose title is its id plus " title", so each expected strip title names
// its source pack directly.
SoundPack pack(std::string id, SoundPack::Kind kind) { return SoundPack{id, id + " title", "", kind, "leaf", {}}; }

std::vector<std::string> titles(const std::vector<SoundPlaylist>& playlists) {
    std::vector<std::string> result;
    for (const auto& playlist : playlists) result.push_back(playlist.title);
    return result;
}

// The strip is ordered by kind first and keeps the input order within a kind: rain stays before
// waves, and beats before lofi. Only packs whose state is installed appear. fetching
// (downloading), broken (failed), remote (notInstalled) and unlisted (no entry at all) are all
// dropped.
TEST(MenuBarPlayerPresentationTest, TheStripHoldsTheNoisesThenInstalledAmbientThenInstalledMusicPacks) {
    const std::vector<SoundPack> packs{pack("beats", SoundPack::Kind::music), pack("rain", SoundPack::Kind::ambient),
                                       pack("waves", SoundPack::Kind::ambient), pack("lofi", SoundPack::Kind::music),
                                       pack("fetching", SoundPack::Kind::ambient), pack("broken", SoundPack::Kind::music),
                                       pack("remote", SoundPack::Kind::ambient), pack("unlisted", SoundPack::Kind::music)};
    const MenuBarPlayerPresentation::InstallStates states{
        {"beats", State::installed()},          {"rain", State::installed()},
        {"waves", State::installed()},          {"lofi", State::installed()},
        {"fetching", State::downloading(0.4)},  {"broken", State::failed("no")},
        {"remote", State::notInstalled()},
    };
    const auto covers = MenuBarPlayerPresentation::playable(packs, states);
    EXPECT_EQ(titles(covers), (std::vector<std::string>{"White noise", "Pink noise", "Brown noise", "rain title",
                                                        "waves title", "beats title", "lofi title"}));
    // Index 3 is the first cover after the three noises. It must equal what forPack builds from
    // the rain pack, so the strip adds nothing of its own to the playlist.
    EXPECT_EQ(covers[3], SoundPlaylist::forPack(packs[1]));
    EXPECT_EQ(covers[3].kind, "Nature");
    EXPECT_EQ(covers[5].kind, "Music");
    EXPECT_EQ(covers[0].symbol, "sparkles");
    // A noise cover takes its artwork from the palette for "noise-" plus the colour name.
    EXPECT_EQ(covers[1].artwork, SoundArtworkPalette::forID("noise-pink"));
}

// Even an ambient pack is dropped when the state map has no entry for it.
TEST(MenuBarPlayerPresentationTest, WithoutInstalledPacksOnlyTheThreeNoisesRemain) {
    EXPECT_EQ(titles(MenuBarPlayerPresentation::playable({pack("rain", SoundPack::Kind::ambient)}, {})),
              (std::vector<std::string>{"White noise", "Pink noise", "Brown noise"}));
}

// The rules apply in order. Any problem wins, even an empty one: the second case shows an empty
// detail although nothing plays. Next, a playing track shows its title and artist joined by a
// middle dot. Next, a stopped player shows "Not playing". Last, playing without a track falls back
// to the playlist's kind label.
TEST(MenuBarPlayerPresentationTest, TheDetailTakesTheFirstRuleThatApplies) {
    SoundPackTrack track;
    track.title = "Dusk";
    track.artist = "Mara";
    const SoundPlaylist music = SoundPlaylist::forPack(pack("lofi", SoundPack::Kind::music));
    const SoundPlaylist white = SoundPlaylist::forNoise(NoiseColor::white);
    struct Case {
        const SoundPlaylist& playlist;
        bool isPlaying;
        std::optional<SoundPackTrack> track;
        std::optional<std::string> problem;
        std::string detail;
    };
    const std::vector<Case> cases{
        {music, true, track, "No output device", "No output device"},
        {white, false, std::nullopt, "", ""},
        {music, true, track, std::nullopt, "Dusk \u00B7 Mara"},
        {music, false, track, std::nullopt, "Not playing"},
        {music, true, std::nullopt, std::nullopt, "Music"},
        {white, true, std::nullopt, std::nullopt, "Noise"},
        {white, false, std::nullopt, std::nullopt, "Not playing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuBarPlayerPresentation::detail(c.playlist, c.isPlaying, c.track, c.problem), c.detail) << c.detail;
    }
}

// A cover is current only while sound plays and the selection matches both its kind and its id; a
// missing selection never matches.
TEST(MenuBarPlayerPresentationTest, ACoverIsCurrentOnlyWhileItsOwnSoundPlays) {
    const SoundPlaylist white = SoundPlaylist::forNoise(NoiseColor::white);
    const SoundPlaylist rain = SoundPlaylist::forPack(pack("rain", SoundPack::Kind::ambient));
    const auto current = [](const SoundPlaylist& cover, bool playing, std::optional<SoundSelection> selection) {
        return MenuBarPlayerPresentation::isCurrent(cover, playing, selection);
    };
    EXPECT_TRUE(current(white, true, SoundSelection::noise(NoiseColor::white)));
    EXPECT_FALSE(current(white, false, SoundSelection::noise(NoiseColor::white)));
    EXPECT_FALSE(current(white, true, SoundSelection::noise(NoiseColor::pink)));
    EXPECT_FALSE(current(white, true, std::nullopt));
    EXPECT_TRUE(current(rain, true, SoundSelection::pack("rain")));
    EXPECT_FALSE(current(rain, true, SoundSelection::pack("waves")));
}

// Ambient packs and noises both hide skip; only the music kind shows it.
TEST(MenuBarPlayerPresentationTest, OnlyMusicPacksSkip) {
    EXPECT_TRUE(MenuBarPlayerPresentation::showsSkip(SoundPlaylist::forPack(pack("lofi", SoundPack::Kind::music))));
    EXPECT_FALSE(MenuBarPlayerPresentation::showsSkip(SoundPlaylist::forPack(pack("rain", SoundPack::Kind::ambient))));
    EXPECT_FALSE(MenuBarPlayerPresentation::showsSkip(SoundPlaylist::forNoise(NoiseColor::brown)));
}

}  // namespace
}  // namespace quenly
