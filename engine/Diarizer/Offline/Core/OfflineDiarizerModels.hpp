#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tessaro {

// The offline pipeline's four models and the PLDA psi vector.
struct OfflineDiarizerModels {
    std::shared_ptr<const platform::ml::MLModel> segmentationModel;
    std::shared_ptr<const platform::ml::MLModel> fbankModel;  // always CPU only
    std::shared_ptr<const platform::ml::MLModel> embeddingModel;
    std::shared_ptr<const platform::ml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    // Seconds of the whole load, downloads included.
    double compilationDuration = 0;

    // The engine's models folder, without a repository folder.
    static std::filesystem::path defaultModelsDirectory();

    // Loads through the hub below `directory` (downloading what is missing,
    // with the hub's purge-and-retry): segmentation, embedding and PLDA with
    // the configuration's compute units (all when absent), then FBank on the
    // CPU only, then the psi vector.
    static OfflineDiarizerModels load(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
};

}  // namespace tessaro
