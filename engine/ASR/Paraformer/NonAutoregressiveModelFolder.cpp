/*
 * Manages the cache folder of a model repository that is fetched whole: it checks that the
 * required files are complete, downloads into the models root and parses the vocabulary. The
 * ModelFolder built in the constructor supplies the folder path and the model loading. Both
 * download and modelsExist judge completeness through ModelCache::incompleteFiles.
 */
#include "engine/ASR/Paraformer/NonAutoregressiveModelFolder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;

NonAutoregressiveModelFolder::NonAutoregressiveModelFolder(Repo repo, std::string family, const AppLogger& logger)
    : repo_(repo), family_(family), logger_(logger), models_(repo, std::move(family), {}, logger) {}

bool NonAutoregressiveModelFolder::modelsExist(const fs::path& folder, const std::set<std::string>& requiredFiles) {
    return ModelCache::incompleteFiles(folder, requiredFiles).empty();
}

fs::path NonAutoregressiveModelFolder::download(bool force, const std::set<std::string>& requiredFiles,
                                                const std::optional<std::string>& variant,
                                                const ProgressHandler& progressHandler, const HubTask& task) const {
    const fs::path folder = path();
    if (force) {
        std::error_code ignored;
        // With force the folder is removed first and any removal error is ignored, so a folder
        // that does not exist yet is not a failure.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, requiredFiles)) {
        logger_.info(family_ + " models already present at: " + folder.string());
        return folder;
    }
    logger_.info("Downloading " + family_ + " models from HuggingFace...");
    // The target is the folder's parent, the models root; path() is that root plus the
    // repository's folder name.
    ModelHub::download(repo_, folder.parent_path(), variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, task);
    logger_.info("Successfully downloaded " + family_ + " models");
    return folder;
}

TokenVocabulary NonAutoregressiveModelFolder::loadVocabulary(const fs::path& folder) {
    // A read error from readFile passes on unchanged; only content that parses as neither an array
    // nor an id object becomes the ASRError.
    auto vocabulary = parseArrayOrIdObjectVocabulary(platform::foundation::FileSystem::readFile(folder / "vocab.json"));
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

}  // namespace tessaro
