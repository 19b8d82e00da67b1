#pragma once

#include "app/BackgroundSounds.hpp"
#include "app/SoundArtworkPalette.hpp"

#include <optional>
#include <string>

namespace quenly {

// The display record of one playable sound: a noise colour or a sound pack.
struct SoundPlaylist {
    SoundSelection selection;
    std::string title;
    std::string kind;  // "Noise", "Nature" or "Music"
    std::string symbol;
    SoundArtworkPalette artwork;
    std::optional<SoundPack> pack;

    static SoundPlaylist forPack(const SoundPack& pack);
    static SoundPlaylist forNoise(NoiseColor color);

    const SoundSelection& id() const { return selection; }
    // The pack's track sizes added up ("1.5 MB"); "0 bytes" for noise.
    std::string downloadSize() const;

    bool operator==(const SoundPlaylist&) const = default;
};

}  // namespace quenly
