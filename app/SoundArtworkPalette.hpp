#pragma once

#include <cstdint>
#include <string_view>

namespace quenly {

// The two cover colours of a playlist as 0xRRGGBB sRGB values at full opacity.
struct SoundArtworkPalette {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;

    // The fixed palette of a known id, else one of three fallbacks chosen by the
    // id's scalar sum, so the same id always gets the same colours.
    static SoundArtworkPalette forID(std::string_view id);

    bool operator==(const SoundArtworkPalette&) const = default;
};

}  // namespace quenly
