/*
 * Checks how NowPlayingContent::of turns an optional selection, the play flag and the current
 * track into a playlist and a detail line. Packs are looked up through a FakeSoundPacks library
 * holding one ambient and one music pack. A selection that names a pack the library lacks is
 * treated like no selection.
 */
#include "app/NowPlayingContent.hpp"

#include "tests/app/sounds/FakeSoundPacks.hpp"

#include <gtest/gtest.h>

namespace quenly {
namespace {

class NowPlayingContentTest : public ::testing::Test {
protected:
    // The fixture library holds rain (ambient, with a summary) and lofi (music). The track
    // supplies a title and artist wherever a current track is needed.
    NowPlayingContentTest() {
        library.packs["rain"] = SoundPack{"rain", "Rain", "Soft rain on a roof", SoundPack::Kind::ambient, "cloud.rain", {}};
        library.packs["lofi"] = SoundPack{"lofi", "Lo-fi", "Slow beats", SoundPack::Kind::music, "music.note", {}};
        track.title = "Dusk";
        track.artist = "Mara";
    }

    // Wraps NowPlayingContent::of with the fixture library; the current track defaults to none.
    NowPlayingContent of(std::optional<SoundSelection> selection, bool isPlaying,
                         std::optional<SoundPackTrack> current = std::nullopt) {
        return NowPlayingContent::of(selection, isPlaying, current, library);
    }

    testing::FakeSoundPacks library;
    SoundPackTrack track;
};

// With no selection, or with a pack id the library lacks ("gone"), the playlist falls back to
// brown noise.
TEST_F(NowPlayingContentTest, ShowsTheSelectedPlaylistOrBrownNoise) {
    EXPECT_EQ(of(std::nullopt, false).playlist, SoundPlaylist::forNoise(NoiseColor::brown));
    EXPECT_EQ(of(SoundSelection::noise(NoiseColor::pink), true).playlist, SoundPlaylist::forNoise(NoiseColor::pink));
    EXPECT_EQ(of(SoundSelection::pack("rain"), true).playlist, SoundPlaylist::forPack(library.packs["rain"]));
    EXPECT_EQ(of(SoundSelection::pack("gone"), true).playlist, SoundPlaylist::forNoise(NoiseColor::brown));
}

// The rules apply in order. A playing track shows its title and artist, and a stopped player shows
// "Not playing". Otherwise a pack shows its summary and a noise shows its fixed description; the
// missing pack takes brown noise's description.
TEST_F(NowPlayingContentTest, DetailLineTakesTheFirstRuleThatApplies) {
    EXPECT_EQ(of(SoundSelection::pack("lofi"), true, track).detail, "Dusk \u00B7 Mara");
    EXPECT_EQ(of(SoundSelection::pack("lofi"), false, track).detail, "Not playing");
    EXPECT_EQ(of(std::nullopt, false).detail, "Not playing");
    EXPECT_EQ(of(SoundSelection::pack("rain"), true).detail, "Soft rain on a roof");
    EXPECT_EQ(of(SoundSelection::noise(NoiseColor::white), true).detail, "Bright, like a steady fan");
    EXPECT_EQ(of(SoundSelection::noise(NoiseColor::pink), true).detail, "Balanced, like steady rain");
    EXPECT_EQ(of(SoundSelection::noise(NoiseColor::brown), true).detail, "Deep and dark, like a distant rumble");
    EXPECT_EQ(of(SoundSelection::pack("gone"), true).detail, "Deep and dark, like a distant rumble");
}

}  // namespace
}  // namespace quenly
