/*
 * Stateless rules for the Sounds page that turn playlists, install states and playback into
 * display and action values. cardState, primaryAction and menu each read the same optional install
 * state, in which none stands for noise. restoredSelection and catalogLine map a stored key and
 * the catalog state to what the page opens and shows.
 */
#include "app/SoundsPageModel.hpp"

namespace quenly {
namespace {

using Install = SoundPackLibrary::InstallState;
using Kind = Install::Kind;

// Noise has no install state and needs no download, so it counts as ready, like an installed pack.
bool isInstalledOrNoise(const std::optional<Install>& install) { return !install || install->kind == Kind::installed; }

}  // namespace

std::vector<SoundPlaylist> SoundsPageModel::playlists(const std::vector<SoundPack>& packs) {
    std::vector<SoundPlaylist> result;
    // The three noise playlists always come first, whatever packs are given.
    for (NoiseColor color : {NoiseColor::white, NoiseColor::pink, NoiseColor::brown}) {
        result.push_back(SoundPlaylist::forNoise(color));
    }
    // The kind loop runs outside the pack loop, which groups packs by kind and keeps library order
    // within each kind; a pack of any other kind is left out.
    for (SoundPack::Kind kind : {SoundPack::Kind::ambient, SoundPack::Kind::music}) {
        for (const SoundPack& pack : packs) {
            if (pack.kind == kind) result.push_back(SoundPlaylist::forPack(pack));
        }
    }
    return result;
}

std::optional<SoundPlaylist> SoundsPageModel::openPlaylist(const std::vector<SoundPlaylist>& playlists,
                                                          const std::optional<SoundSelection>& openSelection) {
    // No selection, or a selection that matches no playlist in the list, gives none.
    if (!openSelection) return std::nullopt;
    for (const SoundPlaylist& playlist : playlists) {
        if (playlist.selection == *openSelection) return playlist;
    }
    return std::nullopt;
}

PlaylistCardModel::State SoundsPageModel::cardState(const SoundPlaylist& playlist, const std::optional<Install>& install,
                                                    const Playback& playback) {
    using State = PlaylistCardModel::State;
    // Download states win over playback: a downloading pack shows its progress even while its
    // selection plays.
    if (install) {
        switch (install->kind) {
        case Kind::downloading: return State::downloading(install->fraction);
        case Kind::failed:
        case Kind::notInstalled: return State::needsDownload();
        case Kind::installed: break;
        }
    }
    // A card shows playing only when the player is playing and has this card's selection.
    return playback.plays(playlist.selection) ? State::playing() : State::idle();
}

SoundsPageModel::Action SoundsPageModel::primaryAction(const SoundPlaylist& playlist,
                                                       const std::optional<Install>& install,
                                                       const Playback& playback) {
    if (!isInstalledOrNoise(install)) {
        // While a download runs the primary action does nothing; cancelling is offered in the
        // menu.
        if (install->kind == Kind::downloading) return {};
        return Action{.download = true, .openPlaylist = true};
    }
    // Tapping the playing card only stops the player; any other ready card plays and opens.
    if (playback.plays(playlist.selection)) return Action{.stopPlayer = true};
    return Action{.play = true, .openPlaylist = true};
}

std::optional<SoundsPageModel::MenuEntry> SoundsPageModel::menu(const SoundPlaylist& playlist,
                                                               const std::optional<Install>& install,
                                                               const Playback& playback) {
    // Noise has no install state and so no menu.
    if (!install) return std::nullopt;
    switch (install->kind) {
    case Kind::downloading: return MenuEntry{"Cancel Download", false, Action{.cancelDownload = true}};
    case Kind::notInstalled:
    // A failed download offers the same entry as one never started, with the pack's summed size in
    // the title.
    case Kind::failed: return MenuEntry{"Download (" + playlist.downloadSize() + ")", false, Action{.download = true}};
    case Kind::installed:
        // The selection stops first, playing or not, so nothing starts from a removed pack.
        return MenuEntry{"Remove Download", true,
                         Action{.stopPlayer = playback.selection == playlist.selection, .remove = true}};
    }
    return std::nullopt;
}

std::optional<SoundSelection> SoundsPageModel::restoredSelection(std::string_view storedKey, const Playback& playback) {
    // A key that parses always wins.
    if (auto stored = SoundSelection::fromStorageKey(storedKey)) return stored;
    // An empty key falls back to the player's selection, but only while it is playing; a non-empty
    // key that does not parse gives none.
    if (storedKey.empty() && playback.isPlaying) return playback.selection;
    return std::nullopt;
}

std::optional<std::string> SoundsPageModel::catalogLine(const SoundPackLibrary::CatalogState& state) {
    switch (state.kind) {
    case SoundPackLibrary::CatalogState::Kind::loading: return "Looking for more playlists...";
    // The library's failure message is shown as it is.
    case SoundPackLibrary::CatalogState::Kind::failed: return state.message;
    case SoundPackLibrary::CatalogState::Kind::loaded: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quenly
