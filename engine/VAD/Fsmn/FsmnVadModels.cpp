#include "engine/VAD/Fsmn/FsmnVadModels.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include <string>
#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::fsmnVadModels)};
    return instance;
}

std::shared_ptr<platform::ml::MLModel> loadModel(const fs::path& folder, std::string_view baseName,
                                                 platform::ml::MLComputeUnits units) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    auto model = loadCompiledOrPackage(folder, baseName, configuration);
    if (!model) throw ASRError::processingFailed("FSMN-VAD model not found: " + std::string(baseName));
    return model;
}

}  // namespace

fs::path FsmnVadModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / folderName(Repo::fsmnVad);
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler, const HubTask& task) {
    return load(download(false, progressHandler, task));
}

fs::path FsmnVadModels::download(bool force, const ProgressHandler& progressHandler, const HubTask& task) {
    const fs::path folder = modelFolder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    ModelHub::download(Repo::fsmnVad, folder.parent_path(), std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progressHandler, std::nullopt, task);
    return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    FsmnVadModels models;
    models.preprocessor = loadModel(folder, ModelNames::FsmnVad::preprocessor, platform::ml::MLComputeUnits::cpuOnly);
    models.scorer = loadModel(folder, ModelNames::FsmnVad::scorer, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    logger().info("Loaded FSMN-VAD models");
    return models;
}

bool FsmnVadModels::modelsExist(const fs::path& folder) {
    return fs::exists(folder / std::string(ModelNames::FsmnVad::preprocessorFile)) &&
           fs::exists(folder / std::string(ModelNames::FsmnVad::scorerFile));
}

}  // namespace tessaro
