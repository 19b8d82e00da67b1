// Fetching a multilingual variant folder and mending a known vocabulary defect.
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/Shared/Download/FolderLock.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace tessaro {

namespace {

// A vocabulary that also names another id "<blank>" than the blank. Anything
// unreadable counts as sound: the preload reports it.
bool tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
    try {
        const NemotronMultilingualStreamingConfig config(metadataPath);
        const auto json = nlohmann::json::parse(platform::foundation::FileSystem::readFile(tokenizerPath));
        // Only a JSON object of id → piece is checked. Any other shape, a non-string value, or any
        // exception counts as sound.
        if (!json.is_object()) return false;
        bool corrupt = false;
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) return false;
            const auto id = decimalTokenId(key);
            // Only a "<blank>" under an id other than the metadata's blankIdx is flagged; the
            // blank's own entry is fine.
            if (id && *id != config.blankIdx && value.get<std::string>() == "<blank>") corrupt = true;
        }
        return corrupt;
    } catch (const std::exception&) {
        return false;
    }
}

void downloadSubfolder(const std::string& subfolder, const fs::path& cacheFolder,
                       const ProgressHandler& progressHandler) {
    // The filter lambda is true for any path that contains ".mlpackage".
    ModelHub::download(Repo::nemotronMultilingual, subfolder, cacheFolder, DownloadConfig::defaultConfig(),
                       progressHandler,
                       [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
}

}  // namespace

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  const ProgressHandler& progressHandler) {
    const AppLogger logger{std::string(LoggerCategories::streamingNemotronMultilingualAsrManager)};
    // For example, chunkMs 160 gives "<language directory>/160ms" under the cache root.
    const std::string subfolder = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path cacheFolder = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / "nemotron-multilingual";
    const fs::path variant = cacheFolder / subfolder;
    std::error_code ignored;
    // metadata.json marks an existing download. Without it the variant is fetched and returned
    // without checking the vocabulary.
    if (!fs::exists(variant / "metadata.json", ignored)) {
        logger.info("Downloading multilingual variant " + subfolder + " (.mlmodelc only)...");
        downloadSubfolder(subfolder, cacheFolder, progressHandler);
        return variant;
    }
    // Held from the check to the restore, so a second repair never sets aside
    // the vocabulary the first one is bringing back.
    const FolderLock lock(variant);
    const fs::path vocabulary = variant / "tokenizer.json";
    if (!tokenizerHasCorruptBlankEntry(vocabulary, variant / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + variant.string());
        return variant;
    }
    logger.warning("Cached tokenizer.json at " + vocabulary.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    fs::path backup = vocabulary;
    backup += ".corrupt";
    // Any older backup is removed first so that the rename below can take its name. That rename
    // has no error_code, so a failure throws before anything is downloaded.
    fs::remove(backup, ignored);
    fs::rename(vocabulary, backup);
    try {
        downloadSubfolder(subfolder, cacheFolder, progressHandler);
    } catch (const std::exception& error) {
        // The set-aside vocabulary goes back if the download fails, and the variant is returned as
        // it was.
        fs::rename(backup, vocabulary, ignored);
        logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() +
                       "); keeping the cached copy");
        return variant;
    }
    // A folder listing without the file would otherwise lose the vocabulary.
    if (!fs::exists(vocabulary, ignored)) {
        fs::rename(backup, vocabulary, ignored);
        logger.warning("Could not re-download tokenizer.json (not in the repository folder); keeping the cached copy");
        return variant;
    }
    // The backup is deleted only once a new tokenizer.json exists. The new file is not checked
    // again.
    fs::remove(backup, ignored);
    logger.info("Repaired tokenizer.json for " + subfolder);
    return variant;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    const std::optional<platform::ml::MLModelConfiguration>& configuration, const ProgressHandler& progressHandler) {
    // Downloads (or repairs) first, then preloads from the folder that downloadVariant returned.
    return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler), configuration);
}

}  // namespace tessaro
