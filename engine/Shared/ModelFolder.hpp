#pragma once

#include "engine/Repo.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// A model family whose bundles sit side by side in one folder of the models root
// and are fetched whole from its hub repository. `family` names it in the log and
// in errors ("FSMN-VAD", "CAM++").
class ModelFolder {
public:
    ModelFolder(Repo repo, std::string family, std::vector<std::string_view> compiledFiles, const AppLogger& logger)
        : repo_(repo), family_(std::move(family)), compiledFiles_(std::move(compiledFiles)), logger_(logger) {}

    // The models root + the repository's folder name.
    std::filesystem::path path() const;
    // Existence only, in order: a file is looked at only when those before it exist.
    bool modelsExist(const std::filesystem::path& folder) const;
    // The folder; without `force` nothing is fetched when every bundle exists. With
    // it the folder is removed first, so a failed fetch leaves no models.
    std::filesystem::path download(bool force, const ProgressHandler& progressHandler, const HubTask& task) const;
    // The compiled bundle, else the compiled package; ASRError processingFailed
    // "<family> model not found: <name>" when neither exists.
    std::shared_ptr<platform::ml::MLModel> load(const std::filesystem::path& folder, std::string_view baseName,
                                                platform::ml::MLComputeUnits units) const;

private:
    Repo repo_;
    std::string family_;
    std::vector<std::string_view> compiledFiles_;
    const AppLogger& logger_;
};

}  // namespace tessaro
