/*
 * Obtains the diarizer's segmentation and embedding models either through the model hub or from
 * two local compiled bundles, timing how long that takes. download is the shared hub path: it
 * picks a folder, defaulting when none is given, and strips a trailing separator. It then checks
 * the folder's name and asks ModelHub::loadModels for both files under the folder's parent, using
 * the chosen compute units. The directory form of load and downloadIfNeeded both forward to it.
 * defaultConfiguration chooses compute units by whether a CI environment variable exists.
 */
#include "engine/Diarizer/DiarizerModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/DiarizerError.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"

#include <chrono>
#include <vector>

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
    // Built once, on first use.
    static const AppLogger instance("DiarizerModels");
    return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hub keeps a repository in root/folderName and purges that folder, so
// only a directory of that name is the one the caller meant.
void checkDirectory(const fs::path& directory) {
    const std::string expected = folderName(Repo::diarizer);
    // Compared before any hub call, so a wrong name touches nothing on disk.
    if (directory.filename() != expected) {
        throw DiarizerError::processingFailed("Diarizer models folder " + directory.string() + " does not end in \"" +
                                              expected + "\"");
    }
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& directory,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler, const HubTask& task) {
    logger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    fs::path folder = directory.value_or(defaultModelsDirectory());
    // "/x/speaker-diarization/" has an empty filename; its parent path is
    // "/x/speaker-diarization", which then passes the name check.
    if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
    checkDirectory(folder);
    // Only the compute units are taken from the configuration; its other settings are dropped.
    const MLComputeUnits units = configuration.value_or(defaultConfiguration()).computeUnits;
    const std::string segmentation(ModelNames::Diarizer::segmentationFile);
    const std::string embedding(ModelNames::Diarizer::embeddingFile);
    const LoadedModels loaded =
        ModelHub::loadModels(Repo::diarizer, {segmentation, embedding}, folder.parent_path(), units, std::nullopt,
                             DownloadConfig::defaultConfig(), progressHandler, task);
    const auto segmentationModel = loaded.find(segmentation);
    const auto embeddingModel = loaded.find(embedding);
    // Either model absent from the hub's result is reported as modelDownloadFailed.
    if (segmentationModel == loaded.end() || embeddingModel == loaded.end()) {
        throw DiarizerError(DiarizerError::Case::modelDownloadFailed);
    }
    // The duration covers the name check and the hub call, including any download.
    return {segmentationModel->second, embeddingModel->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& directory,
                                    const std::optional<MLModelConfiguration>& configuration,
                                    const ProgressHandler& progressHandler, const HubTask& task) {
    // Resolving the default here is redundant with download, which does the same; the result is
    // identical.
    return download(directory.value_or(defaultModelsDirectory()), configuration, progressHandler, task);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& directory,
                                                const std::optional<MLModelConfiguration>& configuration,
                                                const ProgressHandler& progressHandler, const HubTask& task) {
    return download(directory, configuration, progressHandler, task);
}

// No folder-name check applies here, and the whole configuration, not just its compute units,
// reaches both loads.
DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<MLModelConfiguration>& configuration) {
    logger().info("Loading predownloaded models");
    const MLModelConfiguration used = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    auto segmentationModel = platform::ml::MLModel::load(localSegmentationModel, used);
    auto embeddingModel = platform::ml::MLModel::load(localEmbeddingModel, used);
    return {std::move(segmentationModel), std::move(embeddingModel), secondsSince(start)};
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    // Only the variable's presence counts; any value, even an empty one, selects CPU and Neural
    // Engine.
    const bool ci = platform::foundation::Environment::get("CI").has_value();
    MLModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(
        ci ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all);
    // Set after the shared defaults, so it holds for both compute-unit choices.
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

}  // namespace tessaro
