#pragma once

#include "app/SoundPackLookup.hpp"

#include <filesystem>

namespace quenly {

// The installed sound packs, kept in their folder. Until sound packs exist it holds none.
class SoundPackLibrary final : public SoundPackLookup {
public:
    explicit SoundPackLibrary(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

    std::optional<SoundPack> pack(std::string_view) const override { return std::nullopt; }
    std::optional<std::vector<std::filesystem::path>> installedTrackURLs(std::string_view) const override {
        return std::nullopt;
    }

private:
    std::filesystem::path directory_;
};

}  // namespace quenly
