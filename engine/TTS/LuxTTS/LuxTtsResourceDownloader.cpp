/*
 * Resolves the cache folder for LuxTTS and fills it from the model hub only when a file the
 * variant needs is absent. ensureModels first rejects variant strings that could leave the
 * repository, then checks every name ModelNames lists for the variant, and only on a gap calls
 * ModelHub::download, turning any std::exception into LuxTtsError downloadFailed.
 */
#include "engine/TTS/LuxTTS/LuxTtsResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Repo.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

const AppLogger& logger() {
    // A function-local static, built on first use; C++ guarantees one initialisation even when
    // several threads call at once.
    static const AppLogger shared{"LuxTtsResourceDownloader"};
    return shared;
}

// The variant becomes a folder below the repository, so it must not climb out
// of it; like the catalogue's names, it holds no ".." at all.
bool isFolderName(const std::string& variant) {
    // Rejects empty, ".", anything containing "..", a slash or a NUL byte; "v1/x" fails. The
    // two-character string_view is needed so the NUL is part of the set instead of ending the
    // literal.
    return !variant.empty() && variant != "." && variant.find("..") == std::string::npos &&
           variant.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool allPresent(const fs::path& repository, const std::string& variant) {
    for (const auto& name : ModelNames::LuxTts::requiredFiles(variant)) {
        std::error_code ignored;
        // An error while checking counts as absent and leads to a download.
        if (!fs::exists(repository / name, ignored)) return false;
    }
    return true;
}

}  // namespace

fs::path LuxTtsResourceDownloader::ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                                                const ProgressHandler& progressHandler, const HubTask& task) {
    if (!isFolderName(variant)) throw LuxTtsError::downloadFailed("invalid variant '" + variant + "'");
    // The root and the repository folder are computed the same way whether or not a download
    // follows.
    const fs::path root = directory ? *directory : TtsCacheDirectory::models();
    const fs::path repository = root / folderName(Repo::luxtts);
    if (allPresent(repository, variant)) {
        logger().info("LuxTTS assets found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    try {
        // The returned folder is not re-checked after the download; a missing file surfaces later
        // when the store loads it.
        ModelHub::download(Repo::luxtts, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, task);
    } catch (const std::exception& error) {
        throw LuxTtsError::downloadFailed(error.what());
    }
    return repository;
}

}  // namespace tessaro
