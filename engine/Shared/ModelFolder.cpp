/*
 * Finds a model family's folder under the models root, fetches the hub repository into that root
 * when bundles are missing or a refetch is forced, and loads one bundle with the chosen compute
 * units. `path()` gives the folder that `download` checks and returns, and callers pass that
 * folder on to `load`. `modelsExist` checks only the compiled file names given at construction.
 */
#include "engine/Shared/ModelFolder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;

fs::path ModelFolder::path() const { return MLModelConfigurationUtils::defaultModelsDirectory() / folderName(repo_); }

bool ModelFolder::modelsExist(const fs::path& folder) const {
    return std::ranges::all_of(compiledFiles_, [&](std::string_view file) { return fs::exists(folder / file); });
}

fs::path ModelFolder::download(bool force, const ProgressHandler& progressHandler, const HubTask& task) const {
    const fs::path folder = path();
    if (force) {
        std::error_code ignored;
        // The error_code overload keeps a missing folder or a failed removal from throwing, so the
        // fetch goes ahead either way.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger_.info(family_ + " models already present at: " + folder.string());
        return folder;
    }
    logger_.info("Downloading " + family_ + " models from HuggingFace...");
    // The hub is given the models root (the folder's parent), while the function returns the
    // repository's own folder beneath it.
    ModelHub::download(repo_, folder.parent_path(), std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, task);
    return folder;
}

std::shared_ptr<platform::ml::MLModel> ModelFolder::load(const fs::path& folder, std::string_view baseName,
                                                         platform::ml::MLComputeUnits units) const {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    auto model = loadCompiledOrPackage(folder, baseName, configuration);
    // A null result becomes an exception, so callers never get an empty pointer.
    if (!model) throw ASRError::processingFailed(family_ + " model not found: " + std::string(baseName));
    return model;
}

}  // namespace tessaro
