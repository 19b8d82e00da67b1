#pragma once

#include "app/SoundPlaylist.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quenly {

// The texts and the corner control of one playlist card, derived anew on every redraw
// from the playlist, its install or playback state and the pointer's hover.
class PlaylistCardModel {
public:
    struct State {
        enum class Phase { idle, playing, needsDownload, downloading };

        Phase phase = Phase::idle;
        double progress = 0;  // only meaningful while downloading, normally 0 to 1

        static State idle() { return {Phase::idle, 0}; }
        static State playing() { return {Phase::playing, 0}; }
        static State needsDownload() { return {Phase::needsDownload, 0}; }
        static State downloading(double progress) { return {Phase::downloading, progress}; }

        bool operator==(const State& other) const {
            return phase == other.phase && (phase != Phase::downloading || progress == other.progress);
        }
    };

    // What sits on the cover's bottom-trailing corner.
    struct CoverButton {
        enum class Kind { action, downloadBadge, progressRing };

        Kind kind = Kind::action;
        std::string_view symbol;  // the action button's glyph
        double progress = 0;      // the ring's value

        bool operator==(const CoverButton&) const = default;
    };

    // "Downloading 42%", "Nature · 1.5 MB", "Noise · Endless", "Music · 12 tracks", "Nature · 3 min".
    static std::string subtitle(const SoundPlaylist& playlist, const State& state);
    // "Play <title>", "Stop <title>", "Download <title>" or "Downloading <title>".
    static std::string primaryLabel(const SoundPlaylist& playlist, const State& state);
    static std::optional<CoverButton> coverButton(const State& state, bool isHovering);

private:
    static std::string installedSubtitle(const SoundPlaylist& playlist);
};

}  // namespace quenly
