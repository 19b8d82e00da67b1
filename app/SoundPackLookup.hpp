#pragma once

#include "app/BackgroundSounds.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quenly {

// What the player asks of the sound-pack library. Main thread only.
class SoundPackLookup {
public:
    virtual ~SoundPackLookup() = default;

    // The listed pack with that id.
    virtual std::optional<SoundPack> pack(std::string_view id) const = 0;
    // The local files of an installed pack in track order; none unless installed.
    virtual std::optional<std::vector<std::filesystem::path>> installedTrackURLs(std::string_view id) const = 0;
};

}  // namespace quenly
