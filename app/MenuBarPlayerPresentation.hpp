#pragma once

#include "app/BackgroundSounds.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/SoundPlaylist.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenly {

// What the status panel's mini player shows, derived afresh from the player and the library.
class MenuBarPlayerPresentation {
public:
    using InstallStates = std::map<std::string, SoundPackLibrary::InstallState, std::less<>>;

    // The covers of the strip: the three noise colours, then the installed ambient packs and
    // the installed music packs, each group in the library's order.
    static std::vector<SoundPlaylist> playable(const std::vector<SoundPack>& packs, const InstallStates& states);
    // The card's second line: the problem (even an empty one), the track heard, the kind
    // while playing, else "Not playing".
    static std::string detail(const SoundPlaylist& playlist, bool isPlaying,
                              const std::optional<SoundPackTrack>& currentTrack,
                              const std::optional<std::string>& problem);
    // A cover is current only while its sound plays.
    static bool isCurrent(const SoundPlaylist& cover, bool isPlaying, const std::optional<SoundSelection>& selection);
    // The skip button is there for music packs only.
    static bool showsSkip(const SoundPlaylist& playlist);
};

}  // namespace quenly
