#pragma once

#include "app/SoundPackLibrary.hpp"
#include "app/SoundPlaylist.hpp"
#include "app/SoundsPageModel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quenly {

// The track-list panel's rules over values of the player and the library: its summary, its
// rows, the credit line and the primary control. Links go out only over http and https.
struct TracklistModel {
    using Playback = SoundsPageModel::Playback;

    // What the player is doing, with the music track it plays.
    struct Listening {
        Playback playback;
        std::optional<std::string> currentTrackID;
    };

    // What clicking a row does.
    struct RowAction {
        enum class Kind { play, playFromTrack, download };

        Kind kind = Kind::play;
        SoundSelection selection = SoundSelection::noise(NoiseColor::brown);
        std::string trackID;  // only for playFromTrack

        bool operator==(const RowAction&) const = default;
    };

    struct Row {
        std::string id;
        int number = 0;
        std::string title;
        std::string artist;
        std::optional<std::string> duration;
        bool isPlaying = false;
        bool isAvailable = false;
        std::optional<platform::net::Url> sourceURL;
        RowAction action;

        bool operator==(const Row&) const = default;
    };

    struct Credit {
        // Noise: the one sentence; a pack: the artists part.
        std::string text;
        // Packs only: the licence part, a link when `licenceURL` is present.
        std::optional<std::string> licence;
        std::optional<platform::net::Url> licenceURL;

        bool operator==(const Credit&) const = default;
    };

    struct PrimaryControl {
        enum class Kind { play, stop, download, progress };

        Kind kind = Kind::play;
        std::string title;   // the button's title or the progress text
        std::string symbol;  // the button's symbol
        double fraction = 0;  // the progress bar's value

        bool operator==(const PrimaryControl&) const = default;
    };

    // "Endless · generated live"; "5 tracks · 23 min · shuffled"; "3 tracks · looped".
    static std::string summary(const SoundPlaylist& playlist);
    static std::vector<Row> rows(const SoundPlaylist& playlist, const std::optional<SoundPackLibrary::InstallState>& install,
                                 const Listening& listening);
    static Credit credit(const SoundPlaylist& playlist);
    static PrimaryControl primaryControl(const SoundPlaylist& playlist,
                                         const std::optional<SoundPackLibrary::InstallState>& install,
                                         const Playback& playback);

    // "Play T by A", or "T by A, playing".
    static std::string rowLabel(const std::string& title, const std::string& artist, bool isPlaying);
    // Only http and https addresses leave the application.
    static bool opensOutside(const platform::net::Url& url);
};

}  // namespace quenly
