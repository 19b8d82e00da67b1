#pragma once

#include "app/BackgroundSounds.hpp"
#include "app/SoundPlaylist.hpp"

#include <optional>
#include <string>

namespace quenly {

class SoundPackLookup;

// What the now-playing bar shows: always a playlist (brown noise when nothing is selected or
// the selected pack is no longer listed) and the detail line under its title.
struct NowPlayingContent {
    SoundPlaylist playlist;
    std::string detail;

    static NowPlayingContent of(const std::optional<SoundSelection>& selection, bool isPlaying,
                                const std::optional<SoundPackTrack>& currentTrack, const SoundPackLookup& library);
    // The selected playlist, or brown noise for none or for a pack the library no longer lists.
    static SoundPlaylist playlistOf(const std::optional<SoundSelection>& selection, const SoundPackLookup& library);
};

}  // namespace quenly
