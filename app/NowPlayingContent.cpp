/*
 * Builds the now-playing bar's content: playlistOf maps the optional selection to a playlist
 * through the pack lookup, then detailLine derives the text from that playlist, the playing flag
 * and the current track.
 */
#include "app/NowPlayingContent.hpp"

#include "app/SoundPackLookup.hpp"

namespace quenly {
namespace {

std::string noiseDescription(NoiseColor color) {
    switch (color) {
    case NoiseColor::white: return "Bright, like a steady fan";
    case NoiseColor::pink: return "Balanced, like steady rain";
    case NoiseColor::brown: return "Deep and dark, like a distant rumble";
    }
    return {};
}

// Order decides the line: a track while playing gives "title · artist"; when not playing the line
// is "Not playing" even if a track is known; only playback without a track falls back to the pack
// summary, then the noise description.
std::string detailLine(const SoundPlaylist& playlist, bool isPlaying, const std::optional<SoundPackTrack>& currentTrack) {
    if (currentTrack && isPlaying) return currentTrack->title + " \u00B7 " + currentTrack->artist;
    if (!isPlaying) return "Not playing";
    if (playlist.pack) return playlist.pack->summary;
    if (const auto color = playlist.selection.noiseColor()) return noiseDescription(*color);
    return {};
}

}  // namespace

NowPlayingContent NowPlayingContent::of(const std::optional<SoundSelection>& selection, bool isPlaying,
                                        const std::optional<SoundPackTrack>& currentTrack,
                                        const SoundPackLookup& library) {
    SoundPlaylist playlist = playlistOf(selection, library);
    std::string text = detailLine(playlist, isPlaying, currentTrack);
    return {std::move(playlist), std::move(text)};
}

SoundPlaylist NowPlayingContent::playlistOf(const std::optional<SoundSelection>& selection, const SoundPackLookup& library) {
    if (!selection) return SoundPlaylist::forNoise(NoiseColor::brown);
    if (const auto color = selection->noiseColor()) return SoundPlaylist::forNoise(*color);
    // A selection without a noise colour is taken to carry a pack ID; a pack the lookup no longer
    // finds falls through to brown noise.
    if (const auto pack = library.pack(*selection->packID())) return SoundPlaylist::forPack(*pack);
    return SoundPlaylist::forNoise(NoiseColor::brown);
}

}  // namespace quenly
