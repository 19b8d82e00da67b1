#pragma once

#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tessaro {

// The chunked diarizer's segmentation and embedding models, from the hub's
// "speaker-diarization" folder or from two local bundles.
struct DiarizerModels {
    std::shared_ptr<const platform::ml::MLModel> segmentationModel;
    std::shared_ptr<const platform::ml::MLModel> embeddingModel;
    // Seconds from the start of obtaining the models until both were loaded.
    double compilationDuration = 0;

    static const std::set<std::string>& requiredModelNames();

    // Loads both models through the hub, downloading what is missing, with
    // the hub's single purge-and-retry. `directory` must end in
    // "speaker-diarization" (the hub keeps, and purges, that folder of its
    // parent); another name is DiarizerError processingFailed before anything
    // is touched. Of `configuration` only the compute units are used.
    static DiarizerModels download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                   const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static DiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                               const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});

    // Two compiled bundles, loaded with the configuration as given; nothing
    // is downloaded or retried.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

    static std::filesystem::path defaultModelsDirectory();
    // All compute units, or CPU and Neural Engine when "CI" is set at all.
    static platform::ml::MLModelConfiguration defaultConfiguration();
};

}  // namespace tessaro
