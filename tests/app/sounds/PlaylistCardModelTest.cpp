/*
 * Checks PlaylistCardModel, which derives a card's subtitle, primary button label and corner
 * control from a SoundPlaylist and a State made of a phase and a download progress. The subtitle
 * depends first on the phase (downloading, needing a download, installed) and then on the
 * playlist's kind. The tests therefore walk each phase with noise, music and ambient playlists
 * built by the helpers below.
 */
#include "app/PlaylistCardModel.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quenly {
namespace {

using State = PlaylistCardModel::State;
using CoverButton = PlaylistCardModel::CoverButton;

// The id is "t" plus the byte count, so tracks of equal size share an id, as the twelve copies
// below do.
SoundPackTrack track(std::int64_t bytes, std::optional<double> seconds) {
    SoundPackTrack result;
    result.id = "t" + std::to_string(bytes);
    result.bytes = bytes;
    result.seconds = seconds;
    return result;
}

// Every pack playlist here has the id rain and the title Rain; only the kind and the tracks vary.
SoundPlaylist packPlaylist(SoundPack::Kind kind, std::vector<SoundPackTrack> tracks) {
    return SoundPlaylist::forPack(
        SoundPack{.id = "rain", .title = "Rain", .summary = {}, .kind = kind, .symbol = "cloud.rain", .tracks = std::move(tracks)});
}

std::string subtitle(const SoundPlaylist& playlist, State state) { return PlaylistCardModel::subtitle(playlist, state); }

// The percentage is truncated, not rounded: 0.425 gives 42 and 0.999 gives 99. Values above one
// pass through unchanged, while NaN and infinity show 0.
TEST(PlaylistCardModel, DownloadingShowsTheTruncatedPercentage) {
    const SoundPlaylist rain = packPlaylist(SoundPack::Kind::ambient, {});
    const std::vector<std::pair<double, std::string>> cases{
        {0.425, "Downloading 42%"},
        {0.999, "Downloading 99%"},
        {1.0, "Downloading 100%"},
        {1.5, "Downloading 150%"},  // a file larger than its declared size
        {std::numeric_limits<double>::quiet_NaN(), "Downloading 0%"},
        {std::numeric_limits<double>::infinity(), "Downloading 0%"},
    };
    for (const auto& [progress, text] : cases) EXPECT_EQ(subtitle(rain, State::downloading(progress)), text);
}

// The size is the sum of the tracks' byte counts, so 1,000,000 + 500,000 shows as 1.5 MB. A track
// with no known length still counts. A noise playlist has no tracks and shows 0 bytes.
TEST(PlaylistCardModel, NeedsDownloadShowsTheTotalSize) {
    const SoundPlaylist rain = packPlaylist(SoundPack::Kind::ambient, {track(1'000'000, 30), track(500'000, {})});
    EXPECT_EQ(subtitle(rain, State::needsDownload()), "Nature \u00B7 1.5 MB");
    EXPECT_EQ(subtitle(SoundPlaylist::forNoise(NoiseColor::white), State::needsDownload()), "Noise \u00B7 0 bytes");
}

// Installed subtitles do not change between idle and playing. Music counts its tracks, using the
// singular for one. Ambient sums the known lengths and omits the length when that sum is zero or
// no length is known: 10 + 20 = 30 seconds gives 1 min, and 100 + 80 = 180 gives 3 min.
TEST(PlaylistCardModel, InstalledSubtitlesByKind) {
    const SoundPlaylist noise = SoundPlaylist::forNoise(NoiseColor::brown);
    EXPECT_EQ(subtitle(noise, State::idle()), "Noise \u00B7 Endless");
    EXPECT_EQ(subtitle(noise, State::playing()), "Noise \u00B7 Endless");

    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::music, {track(1, 60)}), State::idle()), "Music \u00B7 1 track");
    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::music, std::vector<SoundPackTrack>(12, track(1, 60))),
                       State::playing()),
              "Music \u00B7 12 tracks");
    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::music, {}), State::idle()), "Music \u00B7 0 tracks");

    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::ambient, {track(1, {}), track(2, {})}), State::idle()), "Nature");
    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::ambient, {track(1, 0)}), State::idle()), "Nature");
    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::ambient, {}), State::idle()), "Nature");
    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::ambient, {track(1, 10), track(2, {}), track(3, 20)}),
                       State::idle()),
              "Nature \u00B7 1 min");
    EXPECT_EQ(subtitle(packPlaylist(SoundPack::Kind::ambient, {track(1, 100), track(2, 80)}), State::playing()),
              "Nature \u00B7 3 min");
}

TEST(PlaylistCardModel, PrimaryLabelNamesTheActionAndTitle) {
    const SoundPlaylist rain = packPlaylist(SoundPack::Kind::ambient, {});
    EXPECT_EQ(PlaylistCardModel::primaryLabel(rain, State::idle()), "Play Rain");
    EXPECT_EQ(PlaylistCardModel::primaryLabel(rain, State::playing()), "Stop Rain");
    EXPECT_EQ(PlaylistCardModel::primaryLabel(rain, State::needsDownload()), "Download Rain");
    EXPECT_EQ(PlaylistCardModel::primaryLabel(rain, State::downloading(0.3)), "Downloading Rain");
}

// While downloading, the corner always shows a ring carrying the progress, hovered or not.
// Otherwise hovering shows the action the button would take: stop, play or download. Without
// hover, a playing card shows a waveform, a card needing a download shows a badge, and an idle
// card shows nothing.
TEST(PlaylistCardModel, CornerControlByStateAndHover) {
    struct Case {
        State state;
        bool hovering;
        std::optional<CoverButton> expected;
    };
    using Kind = CoverButton::Kind;
    const std::vector<Case> cases{
        {State::downloading(0.4), false, CoverButton{Kind::progressRing, {}, 0.4}},
        {State::downloading(0.4), true, CoverButton{Kind::progressRing, {}, 0.4}},
        {State::playing(), false, CoverButton{Kind::action, "waveform", 0}},
        {State::playing(), true, CoverButton{Kind::action, "stop.fill", 0}},
        {State::idle(), true, CoverButton{Kind::action, "play.fill", 0}},
        {State::idle(), false, std::nullopt},
        {State::needsDownload(), true, CoverButton{Kind::action, "arrow.down", 0}},
        {State::needsDownload(), false, CoverButton{Kind::downloadBadge, {}, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaylistCardModel::coverButton(c.state, c.hovering), c.expected)
            << static_cast<int>(c.state.phase) << " hovering " << c.hovering;
    }
}

TEST(PlaylistCardModel, StatesCompareProgressOnlyWhileDownloading) {
    EXPECT_EQ(State::downloading(0.5), State::downloading(0.5));
    EXPECT_NE(State::downloading(0.5), State::downloading(0.6));
    EXPECT_NE(State::idle(), State::playing());
    EXPECT_EQ((State{State::Phase::idle, 0.3}), State::idle());
}

}  // namespace
}  // namespace quenly
