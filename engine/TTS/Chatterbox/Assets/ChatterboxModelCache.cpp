/*
 * Keeps a Chatterbox repository's model and auxiliary files in one local folder. ensureFiles
 * checks that every file is present and, if any is missing, downloads the repository through
 * ModelHub and then fetches any auxiliary file still absent. loadAuxRepairingOnce runs a caller's
 * loader; on an ordinary failure it deletes the auxiliary files, fetches them again and tries once
 * more. Each method takes the FolderLock on repoDir for its whole body.
 */
#include "engine/TTS/Chatterbox/Assets/ChatterboxModelCache.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/FolderLock.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <algorithm>
#include <exception>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::foundation::FileSystem;

bool isPresent(const fs::path& file) {
    // Errors are swallowed, so a path that cannot be examined counts as missing.
    std::error_code ignored;
    return fs::exists(file, ignored);
}

}  // namespace

fs::path ChatterboxModelCache::defaultCacheRoot() {
    const auto models = TtsCacheDirectory::ensure() / "Models";
    if (!isPresent(models)) FileSystem::createPrivateDirectories(models);
    return models;
}

void ChatterboxModelCache::ensureFiles(const ProgressHandler& progressHandler, std::stop_token stop) const {
    const auto folder = repoDir();
    const FolderLock lock(folder, stop);
    const auto present = [&](const std::string& name) { return isPresent(folder / name); };
    // The download is skipped only when every file in both lists exists.
    if (std::all_of(modelFiles.begin(), modelFiles.end(), present) &&
        std::all_of(auxFiles.begin(), auxFiles.end(), present)) {
        logger->info(cacheLabel + " assets found in cache at " + folder.string());
        return;
    }
    logger->info("Downloading " + familyLabel + " CoreML assets from HuggingFace\u2026");
    ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler, std::nullopt,
                       HubTask{stop});
    // Afterwards this fetches any auxiliary file the repository download did not bring.
    ensureAuxAssets(stop);
}

void ChatterboxModelCache::ensureAuxAssets(std::stop_token stop) const {
    const auto folder = repoDir();
    const FolderLock lock(folder, stop);
    for (const auto& file : auxFiles) {
        const auto destination = folder / file;
        // Files already present are skipped, so a rerun fetches only what is missing.
        if (isPresent(destination)) continue;
        FileSystem::createPrivateDirectories(destination.parent_path());
        // Auxiliary files always come from "main", whatever the catalogue pins.
        const auto url = ModelRegistry::resolveModel(remotePath(repo), file, "main");
        const auto body =
            AssetDownloader::fetchData(url, descriptionPrefix + " " + file, HFClient::session(), *logger, stop);
        // Written atomically, so no partial file ever appears under the final name.
        FileSystem::writeFileAtomically(destination, body);
    }
}

void ChatterboxModelCache::loadAuxRepairingOnce(const std::function<void()>& loadAux, std::stop_token stop) const {
    const auto folder = repoDir();
    const FolderLock lock(folder, stop);
    try {
        loadAux();
        return;
    } catch (const std::exception& error) {
        // Offline, a refetch cannot happen, so the original error is rethrown.
        if (HFClient::offlineMode()) {
            logger->warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") +
                            error.what());
            throw;
        }
        // A cancellation is passed on instead of being treated as a broken asset.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger->warning(std::string("Aux assets failed to load (") + error.what() + "); re-fetching");
    }
    // All auxiliary files are removed, because ensureAuxAssets skips files that exist and would
    // otherwise keep a corrupt one.
    for (const auto& file : auxFiles) {
        std::error_code ignored;
        fs::remove(folder / file, ignored);
    }
    ensureAuxAssets(stop);
    // A second failure propagates to the caller.
    loadAux();
}

}  // namespace tessaro
