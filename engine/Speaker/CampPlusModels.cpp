/*
 * Puts every CAM++ operation behind one ModelFolder, so folder lookup, download, the existence
 * check and loading all share one file list. That folder and the logger are function-local statics
 * built on first use. downloadAndLoad downloads without force and then loads both models from the
 * folder the download returns.
 */
#include "engine/Speaker/CampPlusModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/ModelFolder.hpp"

#include <string>

namespace tessaro {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::campPlusModels)};
    return instance;
}

const ModelFolder& models() {
    static const ModelFolder folder(Repo::campPlus, "CAM++",
                                    {ModelNames::CampPlus::preprocessorFile, ModelNames::CampPlus::modelFile}, logger());
    return folder;
}

}  // namespace

fs::path CampPlusModels::modelFolder() { return models().path(); }

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler, const HubTask& task) {
    return load(download(false, progressHandler, task));
}

fs::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler, const HubTask& task) {
    return models().download(force, progressHandler, task);
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    CampPlusModels loaded;
    // The preprocessor runs on the CPU only, while the embedding network may also use the GPU.
    loaded.preprocessor = models().load(folder, ModelNames::CampPlus::preprocessor, platform::ml::MLComputeUnits::cpuOnly);
    loaded.model = models().load(folder, ModelNames::CampPlus::model, platform::ml::MLComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    return loaded;
}

bool CampPlusModels::modelsExist(const fs::path& folder) { return models().modelsExist(folder); }

}  // namespace tessaro
