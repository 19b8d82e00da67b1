/*
 * Tests how a SoundPlaylist is built from a noise colour or from a sound pack, checking its title,
 * kind label, symbol, artwork palette, optional pack and selection id, and checks that playlist
 * equality covers the whole carried pack.
 */
#include "app/SoundPlaylist.hpp"

#include <gtest/gtest.h>

namespace quenly {
namespace {

// Builds a one-track pack in which only the kind varies, so the label tests compare packs that are
// otherwise identical.
SoundPack pack(SoundPack::Kind kind) {
    SoundPackTrack track;
    track.id = "t1";
    track.title = "Drizzle";
    track.file = "rain/drizzle.m4a";
    track.bytes = 1000;
    return SoundPack{.id = "rain", .title = "Rain", .summary = "Soft rain", .kind = kind,
                     .symbol = "cloud.rain", .tracks = {track}};
}

TEST(SoundPlaylist, NoisePlaylistsCarryTheirTitleSymbolAndPalette) {
    const SoundPlaylist pink = SoundPlaylist::forNoise(NoiseColor::pink);
    EXPECT_EQ(pink.title, "Pink noise");
    EXPECT_EQ(pink.kind, "Noise");
    EXPECT_EQ(pink.symbol, "water.waves");
    EXPECT_EQ(pink.artwork, SoundArtworkPalette::forID("noise-pink"));
    EXPECT_FALSE(pink.pack.has_value());
    EXPECT_EQ(pink.id(), SoundSelection::noise(NoiseColor::pink));

    EXPECT_EQ(SoundPlaylist::forNoise(NoiseColor::white).symbol, "sparkles");
    EXPECT_EQ(SoundPlaylist::forNoise(NoiseColor::brown).title, "Brown noise");
    // Brown noise's palette is compared with explicit colour values rather than with a forID
    // lookup.
    EXPECT_EQ(SoundPlaylist::forNoise(NoiseColor::brown).artwork, (SoundArtworkPalette{0xC08A5B, 0x4A2B18}));
}

TEST(SoundPlaylist, PackKindsGiveTheirLabels) {
    EXPECT_EQ(SoundPlaylist::forPack(pack(SoundPack::Kind::ambient)).kind, "Nature");
    EXPECT_EQ(SoundPlaylist::forPack(pack(SoundPack::Kind::music)).kind, "Music");
}

TEST(SoundPlaylist, PackPlaylistTakesThePacksFields) {
    const SoundPack rain = pack(SoundPack::Kind::ambient);
    const SoundPlaylist playlist = SoundPlaylist::forPack(rain);
    EXPECT_EQ(playlist.id(), SoundSelection::pack("rain"));
    EXPECT_EQ(playlist.title, "Rain");
    EXPECT_EQ(playlist.symbol, "cloud.rain");
    EXPECT_EQ(playlist.artwork, SoundArtworkPalette::forID("rain"));
    EXPECT_EQ(playlist.pack, rain);
}

TEST(SoundPlaylist, ChangedCatalogTrackMakesPlaylistsDifferThoughIdsMatch) {
    const SoundPack before = pack(SoundPack::Kind::ambient);
    SoundPack after = before;
    after.tracks[0].bytes = 2000;
    const SoundPlaylist a = SoundPlaylist::forPack(before);
    const SoundPlaylist b = SoundPlaylist::forPack(after);
    EXPECT_EQ(a.id(), b.id());
    // Only the track's byte count differs, yet the playlists compare unequal, so equality looks
    // past the id into the carried pack. A playlist rebuilt from the same pack still compares
    // equal.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, SoundPlaylist::forPack(before));
}

}  // namespace
}  // namespace quenly
