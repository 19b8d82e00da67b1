#pragma once

#include "app/PlaylistCardModel.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/SoundPlaylist.hpp"
#include "app/Spring.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenly {

// The Sounds page's rules over values of the player and the library: which playlists show
// and in what order, each card's state, what its primary action and context menu do, which
// playlist reopens, and the page's width thresholds.
struct SoundsPageModel {
    static constexpr std::string_view storageKey = "soundsOpenPlaylist";
    // Opening and closing a playlist move the page, and the cards' open rings, on this spring.
    static constexpr Spring spring{0.32, 1.0};
    static constexpr double horizontalPadding = 60;
    static constexpr double wideContent = 600;
    static constexpr double roomyContent = 720;

    // What the player is doing, as the rules read it.
    struct Playback {
        std::optional<SoundSelection> selection;
        bool isPlaying = false;

        bool plays(const SoundSelection& playlist) const { return isPlaying && selection == playlist; }
    };

    // The steps of a card's primary action or menu entry, run in this order.
    struct Action {
        bool stopPlayer = false;
        bool play = false;
        bool download = false;
        bool cancelDownload = false;
        bool remove = false;
        bool openPlaylist = false;

        bool operator==(const Action&) const = default;
    };

    struct MenuEntry {
        std::string title;
        bool isDestructive = false;
        Action action;

        bool operator==(const MenuEntry&) const = default;
    };

    // White, pink and brown noise, then the ambient packs, then the music packs, each kind in
    // the library's order.
    static std::vector<SoundPlaylist> playlists(const std::vector<SoundPack>& packs);
    static std::optional<SoundPlaylist> openPlaylist(const std::vector<SoundPlaylist>& playlists,
                                                     const std::optional<SoundSelection>& openSelection);

    // `install` is the pack's install state; none for noise.
    static PlaylistCardModel::State cardState(const SoundPlaylist& playlist,
                                              const std::optional<SoundPackLibrary::InstallState>& install,
                                              const Playback& playback);
    static Action primaryAction(const SoundPlaylist& playlist,
                                const std::optional<SoundPackLibrary::InstallState>& install,
                                const Playback& playback);
    // At most one entry; none for noise.
    static std::optional<MenuEntry> menu(const SoundPlaylist& playlist,
                                         const std::optional<SoundPackLibrary::InstallState>& install,
                                         const Playback& playback);

    // The playlist to open when the page is shown: the stored one, or, after the user closed
    // it, whatever plays. A key that does not parse opens nothing.
    static std::optional<SoundSelection> restoredSelection(std::string_view storedKey, const Playback& playback);

    // Wide from an available width of 660, the now-playing bar compact below 780.
    static bool isWide(double availableWidth) { return availableWidth - horizontalPadding >= wideContent; }
    static bool isCompact(double availableWidth) { return availableWidth - horizontalPadding < roomyContent; }
    // The grid's trailing padding: 14 beside the side column, else 30.
    static double trailingPadding(bool isWide, bool hasOpenPlaylist) { return isWide && hasOpenPlaylist ? 14 : 30; }

    // "Looking for more playlists..." while loading, the failure message when failed.
    static std::optional<std::string> catalogLine(const SoundPackLibrary::CatalogState& state);
};

}  // namespace quenly
