/*
 * Resolves the Supertonic-3 repository folder under a models root and fills it from the model hub
 * only when files are missing. ensureModels checks every file the variant requires and otherwise
 * downloads the repository, while downloadVoiceStyle fetches a single style file from the voice
 * folder. Both run their hub call through mappingFailures, which turns hub errors into
 * downloadFailed but lets a cancellation through unchanged. loadVoiceStyle hands the downloaded
 * file to Supertonic3VoiceStyle::load.
 */
#include "engine/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view voiceFolder = "voice_styles";

// Built on first use; a function-local static is initialised once even when several threads log at
// the same time.
const AppLogger& logger() {
    static const AppLogger shared{"Supertonic3ResourceDownloader"};
    return shared;
}

fs::path repositoryFolder(const fs::path& root) { return root / folderName(Repo::supertonic3); }

// True only when every listed name exists under the folder, so one absent file sends the caller to
// a full download; an empty set counts as present.
bool allPresent(const fs::path& folder, const ModelNames::NameSet& files) {
    for (const auto& file : files) {
        if (!fs::exists(folder / file)) return false;
    }
    return true;
}

// Runs a hub download; its failures become downloadFailed with `prefix` + their
// text, except a cancellation, which the caller asked for.
template <typename Download>
void mappingFailures(const std::string& prefix, Download&& download) {
    try {
        download();
    } catch (const std::exception& error) {
        // The test is made on the current exception rather than on the caught type, so a
        // cancellation is rethrown as it is instead of being wrapped.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        throw Supertonic3Error::downloadFailed(prefix + error.what());
    }
}

}  // namespace

fs::path Supertonic3ResourceDownloader::defaultCacheRoot() {
    return TtsCacheDirectory::models();
}

fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                     const std::optional<std::string>& veVariant,
                                                     const ProgressHandler& progressHandler, const HubTask& task) {
    // The hub downloads into the root, and callers get the repository folder below it back,
    // whether it was found or freshly fetched.
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repository = repositoryFolder(root);
    if (allPresent(repository, ModelNames::Supertonic3::requiredFiles(veVariant))) {
        logger().info("Supertonic-3 assets found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    // An empty prefix, so the hub's error text reaches downloadFailed unchanged.
    mappingFailures("", [&] {
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, task);
    });
    return repository;
}

fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice,
                                                           const std::optional<fs::path>& directory,
                                                           const ProgressHandler& progressHandler,
                                                           const HubTask& task) {
    const fs::path repository = repositoryFolder(directory ? *directory : defaultCacheRoot());
    const std::string wanted = fileName(voice);
    const std::string name(rawValue(voice));
    const fs::path file = repository / wanted;
    // The cache test is only the style file's existence; no other repository file is needed for a
    // voice.
    if (fs::exists(file)) {
        logger().info("Supertonic-3 voice " + name + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + name + " from HuggingFace\u2026");
    mappingFailures("voice " + name + ": ", [&] {
        // The repository folder may not exist yet if the models were never ensured, so it is
        // created before the hub writes into it.
        platform::foundation::FileSystem::createPrivateDirectories(repository);
        // The voice folder is fetched into the repository folder with a predicate that is true for
        // every path other than the wanted file name.
        ModelHub::download(Repo::supertonic3, std::string(voiceFolder), repository, DownloadConfig::defaultConfig(),
                           progressHandler, [&wanted](const std::string& path) { return path != wanted; },
                           std::nullopt, task);
    });
    // A download that ended without error but left no file still fails, so a caller never gets
    // back a path that does not exist.
    if (!fs::exists(file)) throw Supertonic3Error::downloadFailed("voice " + name + " missing after download");
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    const ProgressHandler& progressHandler,
                                                                    const HubTask& task) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler, task));
}

}  // namespace tessaro
