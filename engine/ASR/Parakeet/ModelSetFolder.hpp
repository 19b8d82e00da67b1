#pragma once

#include "engine/Repo.hpp"

#include <filesystem>

namespace tessaro {

// The folder of one model set: models root + the repository's folder name.
class ModelSetFolder {
public:
    // The folder without its last component, a trailing separator ignored.
    static std::filesystem::path modelsRoot(const std::filesystem::path& folder);
    // Whether the folder's last components are those of the repository's folder name.
    static bool isNamedFor(const std::filesystem::path& folder, Repo repo);
    // Removes whatever is at `folder` before a forced download. A folder not
    // named for the repository is refused (AsrModelsError::downloadFailed),
    // so a caller's mistaken path never costs it an unrelated folder.
    static void removeForRedownload(const std::filesystem::path& folder, Repo repo);
};

}  // namespace tessaro
