#include "app/MenuBarPlayerPresentation.hpp"

namespace quenly {
namespace {

bool isInstalled(const SoundPack& pack, const MenuBarPlayerPresentation::InstallStates& states) {
    const auto state = states.find(pack.id);
    return state != states.end() && state->second.kind == SoundPackLibrary::InstallState::Kind::installed;
}

}  // namespace

std::vector<SoundPlaylist> MenuBarPlayerPresentation::playable(const std::vector<SoundPack>& packs,
                                                               const InstallStates& states) {
    std::vector<SoundPlaylist> covers;
    for (const NoiseColor color : allNoiseColors) covers.push_back(SoundPlaylist::forNoise(color));
    for (const SoundPack::Kind kind : {SoundPack::Kind::ambient, SoundPack::Kind::music}) {
        for (const SoundPack& pack : packs) {
            if (pack.kind == kind && isInstalled(pack, states)) covers.push_back(SoundPlaylist::forPack(pack));
        }
    }
    return covers;
}

std::string MenuBarPlayerPresentation::detail(const SoundPlaylist& playlist, bool isPlaying,
                                              const std::optional<SoundPackTrack>& currentTrack,
                                              const std::optional<std::string>& problem) {
    if (problem) return *problem;
    if (currentTrack && isPlaying) return currentTrack->title + " \u00B7 " + currentTrack->artist;
    if (isPlaying) return playlist.kind;
    return "Not playing";
}

bool MenuBarPlayerPresentation::isCurrent(const SoundPlaylist& cover, bool isPlaying,
                                          const std::optional<SoundSelection>& selection) {
    return isPlaying && selection == cover.selection;
}

bool MenuBarPlayerPresentation::showsSkip(const SoundPlaylist& playlist) {
    return playlist.pack && playlist.pack->kind == SoundPack::Kind::music;
}

}  // namespace quenly
