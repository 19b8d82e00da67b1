#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <filesystem>
#include <memory>

namespace tessaro {

// The CAM++ speaker embedder's two models: the feature preprocessor and the
// embedding network. Loaded models are never changed, so the value may be shared.
struct CampPlusModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> model;

    static CampPlusModels downloadAndLoad(const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    // The model folder; without `force` nothing is fetched when both models exist.
    static std::filesystem::path download(bool force, const ProgressHandler& progressHandler = nullptr,
                                          const HubTask& task = {});
    // ASRError processingFailed for a model that is neither compiled nor packaged.
    static CampPlusModels load(const std::filesystem::path& folder);
    // Existence only; the bundles are not checked.
    static bool modelsExist(const std::filesystem::path& folder);
    static std::filesystem::path modelFolder();
};

}  // namespace tessaro
