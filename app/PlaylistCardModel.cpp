/*
 * Derives a playlist card's texts and cover button from its phase: the subtitle, the primary label
 * and the cover's symbol, badge or progress ring. Each function switches on the same four phases.
 * Installed cards describe their pack, counting tracks for music and summing known durations
 * otherwise.
 */
#include "app/PlaylistCardModel.hpp"

#include "app/SoundFormatting.hpp"

namespace quenly {
namespace {

// A middle dot with a space on either side, joining the kind and its detail.
constexpr std::string_view separator = " \u00B7 ";

}  // namespace

std::string PlaylistCardModel::subtitle(const SoundPlaylist& playlist, const State& state) {
    switch (state.phase) {
    case State::Phase::downloading:
        return SoundFormatting::downloading(state.progress);
    case State::Phase::needsDownload:
        return playlist.kind + std::string(separator) + playlist.downloadSize();
    case State::Phase::idle:
    case State::Phase::playing:
        return installedSubtitle(playlist);
    }
    // Reached only for a phase value outside the four cases.
    return {};
}

std::string PlaylistCardModel::installedSubtitle(const SoundPlaylist& playlist) {
    const std::string prefix = playlist.kind + std::string(separator);
    // A playlist without a pack shows "Endless".
    if (!playlist.pack) return prefix + "Endless";
    const SoundPack& pack = *playlist.pack;
    if (pack.kind == SoundPack::Kind::music) {
        const std::size_t count = pack.tracks.size();
        // Singular only for exactly one track: 0 gives "0 tracks".
        return prefix + (count == 1 ? "1 track" : std::to_string(count) + " tracks");
    }
    double seconds = 0;
    bool anyDuration = false;
    for (const SoundPackTrack& track : pack.tracks) {
        if (!track.seconds) continue;
        anyDuration = true;
        seconds += *track.seconds;
    }
    // Only tracks with a duration are summed. When none has one, or the sum is 0, the subtitle is
    // the kind alone, without the separator.
    return anyDuration && seconds > 0 ? prefix + SoundFormatting::minutes(seconds) : playlist.kind;
}

std::string PlaylistCardModel::primaryLabel(const SoundPlaylist& playlist, const State& state) {
    switch (state.phase) {
    case State::Phase::idle: return "Play " + playlist.title;
    case State::Phase::playing: return "Stop " + playlist.title;
    case State::Phase::needsDownload: return "Download " + playlist.title;
    case State::Phase::downloading: return "Downloading " + playlist.title;
    }
    return {};
}

std::optional<PlaylistCardModel::CoverButton> PlaylistCardModel::coverButton(const State& state, bool isHovering) {
    using Kind = CoverButton::Kind;
    switch (state.phase) {
    case State::Phase::downloading: return CoverButton{Kind::progressRing, {}, state.progress};
    // A playing card shows the waveform, and the stop symbol while hovered.
    case State::Phase::playing: return CoverButton{Kind::action, isHovering ? "stop.fill" : "waveform", 0};
    case State::Phase::idle:
        // An idle card shows no button until hovered.
        if (!isHovering) return std::nullopt;
        return CoverButton{Kind::action, "play.fill", 0};
    case State::Phase::needsDownload:
        // Not hovered, a card that needs a download shows a badge; hovered, it shows the download
        // action.
        if (!isHovering) return CoverButton{Kind::downloadBadge, {}, 0};
        return CoverButton{Kind::action, "arrow.down", 0};
    }
    return std::nullopt;
}

}  // namespace quenly
