#include "app/SoundPlaylist.hpp"

namespace quenly {
namespace {

const char* noiseTitle(NoiseColor color) {
    switch (color) {
    case NoiseColor::white: return "White noise";
    case NoiseColor::pink: return "Pink noise";
    case NoiseColor::brown: return "Brown noise";
    }
    return "";
}

const char* noiseSymbol(NoiseColor color) {
    switch (color) {
    case NoiseColor::white: return "sparkles";
    case NoiseColor::pink: return "water.waves";
    case NoiseColor::brown: return "moon.haze";
    }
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

}  // namespace quenly
