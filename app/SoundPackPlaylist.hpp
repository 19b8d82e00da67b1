#pragma once

#include "app/BackgroundSounds.hpp"
#include "platform/audio/AudioFormat.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenly {

class SoundPackLookup;

// A uniformly chosen index below `bound` (which is at least 1).
using RandomIndex = std::function<std::size_t(std::size_t bound)>;

// Draws from a generator seeded by the system.
RandomIndex systemRandomIndex();

// Fisher-Yates with `random`.
template <class T>
void shuffle(std::vector<T>& items, const RandomIndex& random) {
    for (std::size_t i = items.size(); i > 1; --i) {
        std::swap(items[i - 1], items[random(i)]);
    }
}

// One installed file of a pack with the catalog's track at its position.
struct PlaylistEntry {
    std::filesystem::path url;
    SoundPackTrack track;

    bool operator==(const PlaylistEntry&) const = default;
};

// An installed pack ready to play: its entries in playing order and the
// format of its first installed file, which every file played must have.
struct SoundPackPlaylist {
    SoundPack::Kind kind = SoundPack::Kind::ambient;
    std::vector<PlaylistEntry> entries;
    platform::audio::AudioFormat format;

    // None when the pack is not installed, not listed, has no files or its
    // first file cannot be opened. A requested order puts those ids first,
    // the rest after in pack order; without one a music pack is shuffled.
    static std::optional<SoundPackPlaylist> prepare(const SoundPackLookup& library, std::string_view packID,
                                                    const std::optional<std::vector<std::string>>& requestedOrder,
                                                    const RandomIndex& random);
};

}  // namespace quenly
