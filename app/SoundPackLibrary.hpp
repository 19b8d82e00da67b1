#pragma once

#include <filesystem>

namespace quenly {

// The installed sound packs, kept in their folder. Until sound packs exist it holds none.
class SoundPackLibrary {
public:
    explicit SoundPackLibrary(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path directory_;
};

}  // namespace quenly
