/*
 * Builds the track-list panel's display values from a playlist, the pack's install state and what
 * the player is doing. A playlist without a pack is endless noise and gets fixed answers. A pack
 * playlist is walked track by track for its summary, rows and credit. Each function is static and
 * keeps no state, so calls may come in any order.
 */
#include "app/TracklistModel.hpp"

#include "app/SoundFormatting.hpp"

#include <set>

namespace quenly {
namespace {

using Install = SoundPackLibrary::InstallState;

constexpr const char* separator = " \u00B7 ";

bool isInstalled(const std::optional<Install>& install) {
    return install && install->kind == Install::Kind::installed;
}

// Only a count of exactly one is singular: 0 gives "0 tracks" and 3 gives "3 tracks".
std::string trackCount(std::size_t count) {
    return count == 1 ? "1 track" : std::to_string(count) + " tracks";
}

// The pack's selection must be playing first. After that, an ambient pack lights every row, while
// other kinds light only the row whose id equals the current track id.
bool rowPlays(const SoundPackTrack& track, const SoundPack& pack, const TracklistModel::Listening& listening) {
    if (!listening.playback.plays(SoundSelection::pack(pack.id))) return false;
    if (pack.kind == SoundPack::Kind::ambient) return true;
    return listening.currentTrackID == track.id;
}

// Not being installed wins over the pack's kind, so an uninstalled music pack still offers
// download. Only music carries the track id, so playback can start at that row.
TracklistModel::RowAction rowAction(const SoundPackTrack& track, const SoundPack& pack,
                                    const std::optional<Install>& install) {
    using Kind = TracklistModel::RowAction::Kind;
    const SoundSelection selection = SoundSelection::pack(pack.id);
    if (!isInstalled(install)) return {Kind::download, selection, {}};
    if (pack.kind == SoundPack::Kind::music) return {Kind::playFromTrack, selection, track.id};
    return {Kind::play, selection, {}};
}

// Takes a pointer to a string member, so one helper collects either artists or licences. The set
// drops duplicates, and a pack with no tracks gives an empty set.
template <class Field>
std::set<std::string> distinct(const SoundPack& pack, Field field) {
    std::set<std::string> values;
    for (const SoundPackTrack& track : pack.tracks) values.insert(track.*field);
    return values;
}

}  // namespace

std::string TracklistModel::summary(const SoundPlaylist& playlist) {
    if (!playlist.pack) return std::string("Endless") + separator + "generated live";
    const SoundPack& pack = *playlist.pack;
    std::string text = trackCount(pack.tracks.size());
    double total = 0;
    for (const SoundPackTrack& track : pack.tracks) {
        // Tracks without a known length add nothing. A total of zero drops the minutes part, as in
        // "3 tracks · looped".
        if (track.seconds) total += *track.seconds;
    }
    if (total > 0) text += separator + SoundFormatting::minutes(total);
    text += pack.kind == SoundPack::Kind::music ? std::string(separator) + "shuffled" : std::string(separator) + "looped";
    return text;
}

std::vector<TracklistModel::Row> TracklistModel::rows(const SoundPlaylist& playlist,
                                                      const std::optional<Install>& install,
                                                      const Listening& listening) {
    // Noise has no tracks, so the whole playlist becomes one always-available row keyed by its
    // selection's storage key, playing when that selection plays.
    if (!playlist.pack) {
        return {Row{.id = playlist.selection.storageKey(),
                    .number = 1,
                    .title = playlist.title,
                    .artist = "Generated on your computer",
                    .duration = "Endless",
                    .isPlaying = listening.playback.plays(playlist.selection),
                    .isAvailable = true,
                    .sourceURL = std::nullopt,
                    .action = {RowAction::Kind::play, playlist.selection, {}}}};
    }
    const SoundPack& pack = *playlist.pack;
    std::vector<Row> result;
    int number = 0;
    for (const SoundPackTrack& track : pack.tracks) {
        // The pre-increment numbers rows from 1. Availability and the download case of the action
        // come from the pack-wide install state, so every row agrees on them.
        result.push_back(Row{.id = track.id,
                             .number = ++number,
                             .title = track.title,
                             .artist = track.artist,
                             .duration = track.seconds ? std::optional(SoundFormatting::duration(*track.seconds))
                                                       : std::nullopt,
                             .isPlaying = rowPlays(track, pack, listening),
                             .isAvailable = isInstalled(install),
                             .sourceURL = track.sourceURL,
                             .action = rowAction(track, pack, install)});
    }
    return result;
}

TracklistModel::Credit TracklistModel::credit(const SoundPlaylist& playlist) {
    if (!playlist.pack) return {"Never loops. Nothing to download, nothing to credit.", std::nullopt, std::nullopt};
    const SoundPack& pack = *playlist.pack;
    // One distinct artist gives "By A.". None (a pack with no tracks) or several give "Various
    // artists.".
    const auto artists = distinct(pack, &SoundPackTrack::artist);
    const auto licences = distinct(pack, &SoundPackTrack::license);
    Credit result;
    result.text = artists.size() == 1 ? "By " + *artists.begin() + "." : "Various artists.";
    if (licences.size() == 1) {
        // The first track speaks for all: later tracks' addresses are not consulted.
        const SoundPackTrack& first = pack.tracks.front();
        result.licence = first.license;
        result.licenceURL = first.licenseURL;
    } else {
        result.licence = "Licences on each track.";
    }
    return result;
}

TracklistModel::PrimaryControl TracklistModel::primaryControl(const SoundPlaylist& playlist,
                                                              const std::optional<Install>& install,
                                                              const Playback& playback) {
    using Kind = PrimaryControl::Kind;
    // Downloading is tested before the general not-installed case, because a download in progress
    // is also not installed and would otherwise show the download button.
    if (install && install->kind == Install::Kind::downloading) {
        return {Kind::progress, SoundFormatting::downloading(install->fraction), {}, install->fraction};
    }
    // With no install state at all, this test is skipped and the control falls through to stop or
    // play.
    if (install && !isInstalled(install)) return {Kind::download, "Download " + playlist.downloadSize(), "arrow.down", 0};
    if (playback.plays(playlist.selection)) return {Kind::stop, "Stop", "stop.fill", 0};
    return {Kind::play, "Play", "play.fill", 0};
}

std::string TracklistModel::rowLabel(const std::string& title, const std::string& artist, bool isPlaying) {
    return isPlaying ? title + " by " + artist + ", playing" : "Play " + title + " by " + artist;
}

bool TracklistModel::opensOutside(const platform::net::Url& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

}  // namespace quenly
