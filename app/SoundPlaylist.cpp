/*
 * Builds the display records for noise colours and sound packs: each gets a selection, title, kind
 * label, symbol name and an artwork palette keyed by id. downloadSize adds up a pack's track sizes
 * into formatted text.
 */
#include "app/SoundPlaylist.hpp"

#include "platform/text/ByteCountFormatter.hpp"

#include <algorithm>
#include <limits>

namespace quenly {
namespace {

const char* noiseTitle(NoiseColor color) {
    switch (color) {
    case NoiseColor::white: return "White noise";
    case NoiseColor::pink: return "Pink noise";
    case NoiseColor::brown: return "Brown noise";
    }
    // A value that none of the cases match gets an empty title.
    return "";
}

const char* noiseSymbol(NoiseColor color) {
    switch (color) {
    case NoiseColor::white: return "sparkles";
    case NoiseColor::pink: return "water.waves";
    case NoiseColor::brown: return "moon.haze";
    }
    // A value that none of the cases match gets an empty symbol name.
    return "";
}

}  // namespace

SoundPlaylist SoundPlaylist::forPack(const SoundPack& pack) {
    return SoundPlaylist{
        .selection = SoundSelection::pack(pack.id),
        .title = pack.title,
        .kind = pack.kind == SoundPack::Kind::music ? "Music" : "Nature",
        .symbol = pack.symbol,
        .artwork = SoundArtworkPalette::forID(pack.id),
        .pack = pack,
    };
}

SoundPlaylist SoundPlaylist::forNoise(NoiseColor color) {
    return SoundPlaylist{
        .selection = SoundSelection::noise(color),
        .title = noiseTitle(color),
        .kind = "Noise",
        .symbol = noiseSymbol(color),
        .artwork = SoundArtworkPalette::forID("noise-" + std::string(rawValue(color))),
        .pack = std::nullopt,
    };
}

std::string SoundPlaylist::downloadSize() const {
    // A corrupt catalog may claim more than 64 bits can count; the total stops at the largest.
    std::int64_t total = 0;
    // Noise has no pack, so its total stays 0 and the formatter gets a zero count.
    if (pack) {
        for (const SoundPackTrack& track : pack->tracks) {
            // Negative track sizes count as zero.
            const std::int64_t bytes = std::max<std::int64_t>(track.bytes, 0);
            // Bytes are added only when they fit below the maximum, so the signed sum never
            // overflows; a total of max−10 plus 20 bytes becomes max.
            total = bytes > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                              : total + bytes;
        }
    }
    return platform::text::ByteCountFormatter::fileCount(total);
}

}  // namespace quenly
