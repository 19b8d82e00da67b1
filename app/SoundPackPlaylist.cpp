/*
 * Builds a playable playlist for an installed sound pack. It asks the library for the pack's
 * listing and its installed files, reads the audio format of the first file, and pairs files with
 * tracks by position. The entries are then sorted by a requested id order or, for a music pack
 * with no order given, shuffled. systemRandomIndex supplies the random source that the shuffle
 * draws from.
 */
#include "app/SoundPackPlaylist.hpp"

#include "app/SoundPackLookup.hpp"
#include "platform/audio/AudioFile.hpp"

#include <algorithm>
#include <limits>
#include <random>

namespace quenly {

namespace {

// Any exception from opening the file or reading its format becomes no format, so prepare returns
// none instead of throwing.
std::optional<platform::audio::AudioFormat> formatOf(const std::filesystem::path& file) {
    try {
        return platform::audio::AudioFile::open(file)->processingFormat();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Stable: ids listed in `order` first, by their first place there; the rest keep their order.
void sortByRequestedOrder(std::vector<PlaylistEntry>& entries, const std::vector<std::string>& order) {
    const auto rank = [&order](const PlaylistEntry& entry) {
        const auto found = std::find(order.begin(), order.end(), entry.track.id);
        // Unlisted ids get the largest rank, so they sort after every listed one; with order
        // {"b","a"}, entries a, b, c rank 1, 0 and max and end up as b, a, c.
        return found == order.end() ? std::numeric_limits<std::ptrdiff_t>::max() : found - order.begin();
    };
    // The stable sort keeps pack order among equal ranks, which means among all unlisted entries.
    std::stable_sort(entries.begin(), entries.end(),
                     [&rank](const PlaylistEntry& a, const PlaylistEntry& b) { return rank(a) < rank(b); });
}

}  // namespace

RandomIndex systemRandomIndex() {
    // The shared pointer lets every copy of the returned function advance one generator state.
    auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [generator](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(*generator);
    };
}

std::optional<SoundPackPlaylist> SoundPackPlaylist::prepare(const SoundPackLookup& library, std::string_view packID,
                                                            const std::optional<std::vector<std::string>>& requestedOrder,
                                                            const RandomIndex& random) {
    const auto urls = library.installedTrackURLs(packID);
    const auto pack = library.pack(packID);
    if (!urls || !pack || urls->empty()) return std::nullopt;
    const auto format = formatOf(urls->front());
    if (!format) return std::nullopt;

    SoundPackPlaylist playlist{pack->kind, {}, *format};
    // Pairing stops at the shorter list, so 5 files and 4 listed tracks give 4 entries.
    for (std::size_t i = 0; i < urls->size() && i < pack->tracks.size(); ++i) {
        playlist.entries.push_back({(*urls)[i], pack->tracks[i]});
    }
    if (requestedOrder) {
        sortByRequestedOrder(playlist.entries, *requestedOrder);
    } else if (pack->kind == SoundPack::Kind::music) {
        shuffle(playlist.entries, random);
    }
    return playlist;
}

}  // namespace quenly
