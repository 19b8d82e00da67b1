#pragma once

#include "engine/Repo.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/ModelHub.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// The cache road both Chatterbox model sets share: the repository's models
// and auxiliary files in one folder, downloaded when any is missing, the
// auxiliary files fetched one by one from "main" and repaired once when they
// fail to load. Every check, download, deletion and fetch holds the folder's
// FolderLock, so one process's repair never deletes files another has just checked.
struct ChatterboxModelCache {
    Repo repo;
    std::filesystem::path root;
    std::optional<std::string> variant;
    std::vector<std::string> modelFiles;
    std::vector<std::string> auxFiles;   // in fetch and deletion order
    std::string familyLabel;             // "Chatterbox Multilingual" in the download line
    std::string cacheLabel;              // "Chatterbox" in the cache line
    std::string descriptionPrefix;       // "chatterbox" in each fetch's description
    const AppLogger* logger = nullptr;

    std::filesystem::path repoDir() const { return root / folderName(repo); }

    // Downloads the repository when a model or auxiliary file is missing, then
    // fetches the auxiliary files it did not bring.
    void ensureFiles(const ProgressHandler& progressHandler, std::stop_token stop) const;
    // One plain GET per missing auxiliary file, written atomically. Offline,
    // nothing is requested (DownloadError networkDisabled).
    void ensureAuxAssets(std::stop_token stop) const;
    // Runs `loadAux`; a failure that is neither offline nor a cancellation
    // deletes the auxiliary files, fetches them again and runs `loadAux` once more.
    void loadAuxRepairingOnce(const std::function<void()>& loadAux, std::stop_token stop) const;

    // The default root: the synthesis cache + "Models", created when missing.
    static std::filesystem::path defaultCacheRoot();
};

}  // namespace tessaro
