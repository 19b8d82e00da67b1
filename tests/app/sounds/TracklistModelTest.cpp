/*
 * Tests TracklistModel, which turns a playlist, its install state and what is playing into the
 * tracklist page: a summary line, track rows with their actions, the credit line, the primary
 * control and row labels. Noise playlists get fixed texts and a single row. For pack playlists the
 * kind matters: music is shuffled and rows start from their own track, while ambient is looped and
 * rows play the whole pack. Listening pairs the page's Playback with the id of the playing track,
 * if one is known.
 */
#include "app/TracklistModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace quenly {
namespace {

using Install = SoundPackLibrary::InstallState;
using Listening = TracklistModel::Listening;
using RowAction = TracklistModel::RowAction;
using Control = TracklistModel::PrimaryControl;
using platform::net::Url;

// Builds a 1000-byte track whose duration may be absent; a licence address is parsed only when one
// is given.
SoundPackTrack track(const std::string& id, std::optional<double> seconds, const std::string& artist = "Ann",
                     const std::string& licence = "CC BY 4.0", std::optional<std::string> licenceURL = std::nullopt) {
    SoundPackTrack t;
    t.id = id;
    t.title = id + " title";
    t.artist = artist;
    t.license = licence;
    if (licenceURL) t.licenseURL = Url::parse(*licenceURL);
    t.bytes = 1000;
    t.seconds = seconds;
    return t;
}

// The default id "mix" matches SoundSelection::pack("mix"), which the listening and control tests
// use.
SoundPlaylist packPlaylist(SoundPack::Kind kind, std::vector<SoundPackTrack> tracks, const std::string& id = "mix") {
    return SoundPlaylist::forPack(SoundPack{id, "Mix", "", kind, "leaf", std::move(tracks)});
}

TEST(TracklistModel, Summaries) {
    struct Case {
        SoundPlaylist playlist;
        std::string summary;
    };
    // Here 4 × 300 + 180 = 1380 s gives 23 min, while 59.4 s and 20 s both show as 1 min. Unknown
    // durations drop the minutes part. Music always ends with shuffled and ambient with looped,
    // even with zero tracks.
    const std::vector<Case> cases{
        {SoundPlaylist::forNoise(NoiseColor::white), "Endless \u00B7 generated live"},
        {packPlaylist(SoundPack::Kind::music,
                      {track("a", 300), track("b", 300), track("c", 300), track("d", 300), track("e", 180)}),
         "5 tracks \u00B7 23 min \u00B7 shuffled"},
        {packPlaylist(SoundPack::Kind::ambient, {track("a", {}), track("b", {}), track("c", {})}),
         "3 tracks \u00B7 looped"},
        {packPlaylist(SoundPack::Kind::ambient, {track("a", 59.4)}), "1 track \u00B7 1 min \u00B7 looped"},
        {packPlaylist(SoundPack::Kind::ambient, {track("a", 20)}), "1 track \u00B7 1 min \u00B7 looped"},
        {packPlaylist(SoundPack::Kind::music, {track("a", {}), track("b", {}), track("c", {})}),
         "3 tracks \u00B7 shuffled"},
        {packPlaylist(SoundPack::Kind::music, {}), "0 tracks \u00B7 shuffled"},
    };
    for (const auto& c : cases) EXPECT_EQ(TracklistModel::summary(c.playlist), c.summary);
}

TEST(TracklistModel, ANoisePlaylistHasOnePseudoRow) {
    const SoundPlaylist pink = SoundPlaylist::forNoise(NoiseColor::pink);
    // A noise row takes no install state; its single row is playing because the noise's own
    // selection plays.
    const auto rows = TracklistModel::rows(pink, std::nullopt, Listening{{pink.selection, true}, std::nullopt});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[0].title, "Pink noise");
    EXPECT_EQ(rows[0].artist, "Generated on your computer");
    EXPECT_EQ(rows[0].duration, "Endless");
    EXPECT_TRUE(rows[0].isPlaying);
    EXPECT_TRUE(rows[0].isAvailable);
    EXPECT_FALSE(rows[0].sourceURL);
    // A row never stops: the playing noise plays again.
    EXPECT_EQ(rows[0].action, (RowAction{RowAction::Kind::play, pink.selection, {}}));
}

TEST(TracklistModel, PackRowsMarkWhatPlaysAndPlayOrDownload) {
    const SoundPlaylist music = packPlaylist(SoundPack::Kind::music, {track("a", 185), track("b", {}), track("c", 659)});
    const SoundSelection mix = SoundSelection::pack("mix");
    // Named, not built inside each listening: g++ 12 at -O3 takes an optional built there for
    // uninitialised when the listening is destroyed.
    const SoundsPageModel::Playback mixPlaying{mix, true};
    const SoundsPageModel::Playback mixPaused{mix, false};
    const auto rows = TracklistModel::rows(music, Install::installed(), Listening{mixPlaying, "b"});
    ASSERT_EQ(rows.size(), 3u);
    // 185 s shows as 3:05, while 659 s shows as whole minutes with the fraction dropped; a missing
    // duration leaves the field empty.
    EXPECT_EQ(rows[0].duration, "3:05");
    EXPECT_FALSE(rows[1].duration);
    EXPECT_EQ(rows[2].duration, "10 min");
    EXPECT_EQ(rows[2].number, 3);
    EXPECT_EQ((std::vector<bool>{rows[0].isPlaying, rows[1].isPlaying, rows[2].isPlaying}),
              (std::vector<bool>{false, true, false}));
    // In a music playlist a row starts playback from its own track within the pack.
    EXPECT_EQ(rows[1].action, (RowAction{RowAction::Kind::playFromTrack, mix, "b"}));

    const SoundPlaylist ambient = packPlaylist(SoundPack::Kind::ambient, {track("a", 1), track("b", 1)});
    const auto playing = TracklistModel::rows(ambient, Install::installed(), Listening{mixPlaying, std::nullopt});
    // With no track named in the listening, every ambient row shows as playing while the pack
    // plays, and a tap plays the whole pack.
    EXPECT_TRUE(playing[0].isPlaying && playing[1].isPlaying);
    EXPECT_EQ(playing[0].action, (RowAction{RowAction::Kind::play, mix, {}}));
    const auto stopped = TracklistModel::rows(ambient, Install::installed(), Listening{mixPaused, std::nullopt});
    EXPECT_FALSE(stopped[0].isPlaying);

    // Any install state other than installed makes rows unavailable and turns their action into a
    // download.
    for (const auto& install : {Install::notInstalled(), Install::failed("x"), Install::downloading(0.5)}) {
        const auto rowsOf = TracklistModel::rows(music, install, Listening{});
        EXPECT_FALSE(rowsOf[0].isAvailable);
        EXPECT_EQ(rowsOf[0].action.kind, RowAction::Kind::download);
    }
}

TEST(TracklistModel, CreditLines) {
    const auto credit = [](std::vector<SoundPackTrack> tracks) {
        return TracklistModel::credit(packPlaylist(SoundPack::Kind::ambient, std::move(tracks)));
    };
    const auto noise = TracklistModel::credit(SoundPlaylist::forNoise(NoiseColor::brown));
    EXPECT_EQ(noise.text, "Never loops. Nothing to download, nothing to credit.");
    EXPECT_FALSE(noise.licence);

    // One artist gives "By Ann."; a single shared licence is shown with the first track's address.
    const auto one = credit({track("a", 1, "Ann", "CC0", "https://example.org/cc0"), track("b", 1, "Ann", "CC0")});
    EXPECT_EQ(one.text, "By Ann.");
    EXPECT_EQ(one.licence, "CC0");
    EXPECT_EQ(one.licenceURL->string(), "https://example.org/cc0");

    // The first track's address decides, even when later tracks carry one.
    const auto plain = credit({track("a", 1, "Ann", "CC0"), track("b", 1, "Bo", "CC0", "https://example.org/cc0")});
    EXPECT_EQ(plain.text, "Various artists.");
    EXPECT_EQ(plain.licence, "CC0");
    EXPECT_FALSE(plain.licenceURL);

    // Differing licences give one generic licence line, while the shared artist still shows.
    const auto many = credit({track("a", 1, "Ann", "CC0"), track("b", 1, "Ann", "CC BY")});
    EXPECT_EQ(many.text, "By Ann.");
    EXPECT_EQ(many.licence, "Licences on each track.");

    // With no tracks, both the artist and the licence fall back to the generic texts.
    const auto empty = credit({});
    EXPECT_EQ(empty.text, "Various artists.");
    EXPECT_EQ(empty.licence, "Licences on each track.");
}

TEST(TracklistModel, PrimaryControlPerState) {
    const SoundPlaylist mix = packPlaylist(SoundPack::Kind::music, {track("a", 1), track("b", 1)});
    const SoundSelection selection = SoundSelection::pack("mix");
    struct Case {
        std::optional<Install> install;
        SoundsPageModel::Playback playback;
        Control::Kind kind;
        std::string title;
        std::string symbol;
    };
    // Named, not built inside the table: g++ 12 at -O3 takes an optional built there for
    // uninitialised when the table is destroyed.
    const SoundsPageModel::Playback mixPlaying{selection, true};
    const SoundsPageModel::Playback mixPaused{selection, false};
    const SoundsPageModel::Playback pinkPlaying{SoundSelection::noise(NoiseColor::pink), true};
    // Two 1000-byte tracks show as "2.0 kB". Progress of 0.999 shows 99%, so the percentage is
    // truncated, and NaN shows 0%. Another selection playing leaves this playlist at Play.
    const std::vector<Case> cases{
        {Install::notInstalled(), {}, Control::Kind::download, "Download 2.0 kB", "arrow.down"},
        {Install::failed("bad"), {}, Control::Kind::download, "Download 2.0 kB", "arrow.down"},
        {Install::downloading(0.999), {}, Control::Kind::progress, "Downloading 99%", ""},
        {Install::downloading(std::nan("")), {}, Control::Kind::progress, "Downloading 0%", ""},
        {Install::installed(), mixPlaying, Control::Kind::stop, "Stop", "stop.fill"},
        {Install::installed(), mixPaused, Control::Kind::play, "Play", "play.fill"},
        {Install::installed(), pinkPlaying, Control::Kind::play, "Play", "play.fill"},
    };
    for (const auto& c : cases) {
        const Control control = TracklistModel::primaryControl(mix, c.install, c.playback);
        EXPECT_EQ(control.kind, c.kind) << c.title;
        EXPECT_EQ(control.title, c.title);
        EXPECT_EQ(control.symbol, c.symbol);
    }
    const SoundPlaylist noise = SoundPlaylist::forNoise(NoiseColor::white);
    // A noise playlist's control is Stop only while its own selection plays.
    EXPECT_EQ(TracklistModel::primaryControl(noise, std::nullopt, {noise.selection, true}).title, "Stop");
    EXPECT_EQ(TracklistModel::primaryControl(noise, std::nullopt, {}).title, "Play");
}

TEST(TracklistModel, RowLabelsAndOutsideLinks) {
    // The playing row is labelled as a state rather than as an action.
    EXPECT_EQ(TracklistModel::rowLabel("Rain", "Ann", false), "Play Rain by Ann");
    EXPECT_EQ(TracklistModel::rowLabel("Rain", "Ann", true), "Rain by Ann, playing");
    // Only http and https addresses open outside, with the scheme matched regardless of case; file
    // and other schemes do not.
    EXPECT_TRUE(TracklistModel::opensOutside(*Url::parse("https://example.org/x")));
    EXPECT_TRUE(TracklistModel::opensOutside(*Url::parse("HTTP://example.org/x")));
    EXPECT_FALSE(TracklistModel::opensOutside(*Url::parse("file:///etc/passwd")));
    EXPECT_FALSE(TracklistModel::opensOutside(*Url::parse("steam://run/1")));
}

}  // namespace
}  // namespace quenly
