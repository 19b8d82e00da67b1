/*
 * Derives the mini player's cover strip, its second line and its button state from the sound
 * library and playback state. playable keeps only packs whose install state is installed, then
 * hands them to SoundsPageModel::playlists for grouping and order. The other functions read only
 * their arguments.
 */
#include "app/MenuBarPlayerPresentation.hpp"

#include "app/SoundsPageModel.hpp"

#include <algorithm>
#include <iterator>

namespace quenly {
namespace {

bool isInstalled(const SoundPack& pack, const MenuBarPlayerPresentation::InstallStates& states) {
    const auto state = states.find(pack.id);
    // A pack missing from the states map counts as not installed, as does every state kind other
    // than installed.
    return state != states.end() && state->second.kind == SoundPackLibrary::InstallState::Kind::installed;
}

}  // namespace

// The Sounds page's order, with the packs that are not installed left out.
std::vector<SoundPlaylist> MenuBarPlayerPresentation::playable(const std::vector<SoundPack>& packs,
                                                               const InstallStates& states) {
    std::vector<SoundPack> installed;
    std::copy_if(packs.begin(), packs.end(), std::back_inserter(installed),
                 [&](const SoundPack& pack) { return isInstalled(pack, states); });
    return SoundsPageModel::playlists(installed);
}

std::string MenuBarPlayerPresentation::detail(const SoundPlaylist& playlist, bool isPlaying,
                                              const std::optional<SoundPackTrack>& currentTrack,
                                              const std::optional<std::string>& problem) {
    // A present problem wins even when it is an empty string, leaving the line blank.
    if (problem) return *problem;
    // A track is named only while playing, as "title · artist"; a known track while paused falls
    // through to "Not playing".
    if (currentTrack && isPlaying) return currentTrack->title + " \u00B7 " + currentTrack->artist;
    if (isPlaying) return playlist.kind;
    return "Not playing";
}

bool MenuBarPlayerPresentation::isCurrent(const SoundPlaylist& cover, bool isPlaying,
                                          const std::optional<SoundSelection>& selection) {
    return isPlaying && selection == cover.selection;
}

bool MenuBarPlayerPresentation::showsSkip(const SoundPlaylist& playlist) {
    // A playlist with no pack never shows skip.
    return playlist.pack && playlist.pack->kind == SoundPack::Kind::music;
}

}  // namespace quenly
