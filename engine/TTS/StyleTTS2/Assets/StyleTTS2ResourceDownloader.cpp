/*
 * Fetches the StyleTTS2 model files and the English G2P and lexicon assets into a model cache.
 * Each entry point first checks for the expected files on disk and calls ModelHub::download only
 * when one is missing. Default models and G2P assets go under a caller-chosen root or the default
 * cache root. Buckets go beside the default models, with their root recovered from the folder the
 * caller passes. The lexicon always uses the default root. Every hub call runs through
 * mappingFailures, so errors reach callers as StyleTTS2Error::downloadFailed while a cancellation
 * keeps its own type.
 */
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// Built on the first call and shared by every function here; a function-local static is
// initialised once even when threads race.
const AppLogger& logger() {
    static const AppLogger shared{"StyleTTS2ResourceDownloader"};
    return shared;
}

// True only when every named file exists in `folder`, and an empty name set counts as present. The
// error_code overload makes an unreadable path count as absent instead of throwing.
bool allPresent(const fs::path& folder, const ModelNames::NameSet& names) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        std::error_code ignored;
        return fs::exists(folder / name, ignored);
    });
}

// Runs a fetch; its failures become downloadFailed with `prefix` + their text,
// except a cancellation, which the caller asked for.
template <typename Fetch>
auto mappingFailures(const std::string& prefix, Fetch&& fetch) {
    try {
        // The lambda's result, or void, passes straight back to the caller.
        return fetch();
    } catch (const std::exception& error) {
        // Rethrowing unchanged keeps the cancellation's type, so callers can tell a stop from a
        // failed fetch.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        throw StyleTTS2Error::downloadFailed(prefix + error.what());
    }
}

}  // namespace

fs::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
    return TtsCacheDirectory::models();
}

fs::path StyleTTS2ResourceDownloader::ensureDefaultModels(const std::optional<fs::path>& directory,
                                                          const ProgressHandler& progressHandler,
                                                          const HubTask& task) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path folder = root / folderName(Repo::styletts2);
    // A complete folder returns at once with no hub call, while a single missing file triggers the
    // whole repository fetch below.
    if (allPresent(folder, ModelNames::StyleTTS2::requiredModels())) {
        logger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    mappingFailures("", [&] {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, task);
    });
    // The folder is returned without checking again that the download produced every required
    // model.
    return folder;
}

void StyleTTS2ResourceDownloader::ensureBucket(int t, const fs::path& folder, const HubTask& task) {
    const auto files = ModelNames::StyleTTS2::bucketModels(t);
    // An empty file list means no bucket of that size exists, so nothing is fetched.
    if (files.empty()) throw StyleTTS2Error::noBucketAvailable(t);
    const auto missing = std::count_if(files.begin(), files.end(), [&](const std::string& name) {
        std::error_code ignored;
        return !fs::exists(folder / name, ignored);
    });
    // With nothing missing there is no hub call; one missing file fetches the bucket's whole
    // variant.
    if (missing == 0) return;
    const std::string bucket = std::to_string(t);
    logger().info("Fetching StyleTTS2 bucket T=" + bucket + " (" + std::to_string(missing) + " bundles)");
    // The folder sits below the root by as many levels as its name has components.
    fs::path root = folder;
    for (const auto& component : fs::path(folderName(Repo::styletts2))) {
        (void)component;
        root = root.parent_path();
    }
    mappingFailures("bucket T=" + bucket + " \u2014 ", [&] {
        // The variant name is "t" plus the bucket, so bucket 128 asks for "t128"; no progress
        // handler is passed here.
        ModelHub::download(Repo::styletts2, root, "t" + bucket, {}, DownloadConfig::defaultConfig(), {}, std::nullopt,
                           task);
    });
}

void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<fs::path>& directory,
                                                  const ProgressHandler& progressHandler, const HubTask& task) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    // Only the kokoro folder's G2P files are checked; if all of them exist the function returns
    // without logging.
    if (allPresent(root / folderName(Repo::kokoro), ModelNames::G2P::requiredModels())) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    mappingFailures("kokoro G2P assets: ", [&] {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler, std::nullopt, task);
    });
}

fs::path StyleTTS2ResourceDownloader::ensureLexiconCache(std::stop_token stop) {
    const fs::path root = defaultCacheRoot();
    // The folder is created before the delegate runs, and always below the default root, whatever
    // directory the other calls were given.
    platform::foundation::FileSystem::createPrivateDirectories(root / folderName(Repo::kokoro));
    const std::string name = LexiconAssetCache::fileName;
    return mappingFailures(name + ": ", [&] {
        // The delegate yields the cache file's path, and callers get its parent, the kokoro
        // folder.
        return DudevaRerResourceDownloader::ensureLexiconCache(name, root, stop).parent_path();
    });
}

}  // namespace tessaro
