/*
 * Finds a Zudoror variant's model folder under the given root, or the synthesis cache + "Models"
 * when no root is given, and downloads the variant's repository into that root only when a
 * required model file is absent. The check looks only at whether each file exists, not at its
 * contents.
 */
#include "engine/TTS/Zudoror/Assets/InflectResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "engine/TTS/Zudoror/InflectError.hpp"

#include <algorithm>

namespace tessaro::InflectResourceDownloader {
namespace {

namespace fs = std::filesystem;

// A function-local static, so the logger is built once on first use, and that initialisation is
// thread-safe under C++11 rules.
const AppLogger& logger() {
    static const AppLogger shared(LoggerCategories::textToSpeechLogger(LoggerCategories::inflectResourceDownloader));
    return shared;
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    // Creates the folder and any missing parents; a file system failure throws
    // std::filesystem::filesystem_error, which ensureModels lets through unwrapped.
    fs::create_directories(root);
    return root;
}

}  // namespace

fs::path ensureModels(InflectVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const Repo repository = repo(variant);
    const fs::path repoDir = root / folderName(repository);
    const std::string name(rawValue(variant));
    const auto& required = ModelNames::Zudoror::requiredModels();
    // When every required file exists, the hub is never contacted, so the call works offline.
    if (std::all_of(required.begin(), required.end(), [&](const auto& file) { return fs::exists(repoDir / file); })) {
        logger().info("Zudoror " + name + " models found in cache at " + repoDir.string());
        return repoDir;
    }
    logger().info("Downloading Zudoror " + name + " CoreML models from HuggingFace\u2026");
    try {
        // The stop token goes to the hub as HubTask, so cancelling it interrupts the download.
        ModelHub::download(repository, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, HubTask{stop});
    } catch (const std::exception& error) {
        // Every hub exception, a cancellation included, is turned into downloadFailed carrying its
        // message.
        throw InflectError::downloadFailed(error.what());
    }
    return repoDir;
}

}  // namespace tessaro::InflectResourceDownloader
