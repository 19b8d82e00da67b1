/*
 * Fetches and loads the FSMN-VAD model pair through one lazily built ModelFolder, which lists the
 * preprocessor and scorer files and logs under its own category. load() opens the preprocessor on
 * the CPU only and the scorer with the neural engine allowed, then logs success. downloadAndLoad()
 * downloads without forcing and loads from the folder that the download returns.
 */
#include "engine/VAD/Fsmn/FsmnVadModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/ModelFolder.hpp"

#include <string>

namespace tessaro {

namespace fs = std::filesystem;

namespace {

// Function-local statics are built on first use and shared by every caller afterwards.
const AppLogger& logger() {
    static const AppLogger instance{std::string(LoggerCategories::fsmnVadModels)};
    return instance;
}

const ModelFolder& models() {
    static const ModelFolder folder(Repo::fsmnVad, "FSMN-VAD",
                                    {ModelNames::FsmnVad::preprocessorFile, ModelNames::FsmnVad::scorerFile}, logger());
    return folder;
}

}  // namespace

fs::path FsmnVadModels::modelFolder() { return models().path(); }

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler, const HubTask& task) {
    return load(download(false, progressHandler, task));
}

fs::path FsmnVadModels::download(bool force, const ProgressHandler& progressHandler, const HubTask& task) {
    return models().download(force, progressHandler, task);
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    FsmnVadModels loaded;
    loaded.preprocessor = models().load(folder, ModelNames::FsmnVad::preprocessor, platform::ml::MLComputeUnits::cpuOnly);
    loaded.scorer = models().load(folder, ModelNames::FsmnVad::scorer, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    logger().info("Loaded FSMN-VAD models");
    return loaded;
}

bool FsmnVadModels::modelsExist(const fs::path& folder) { return models().modelsExist(folder); }

}  // namespace tessaro
