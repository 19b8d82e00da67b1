/*
 * Loads the offline Sortformer model, either from a local bundle or package or through the model
 * hub, and records how long the load took. It then runs the model one window at a time. The
 * constructor allocates the mel input array, [1, melFeatures, windowMelFrames], and a one-element
 * length array once. runOffline refills both on every call and copies "speaker_preds" out as
 * floats. Because every call writes into the same input arrays, calls on one instance must not
 * overlap.
 */
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

namespace tessaro {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;

namespace {

// A function-local static builds the logger on first use and shares it across every load.
const AppLogger& logger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

// The function both stores the elapsed seconds in elapsed and returns them formatted to two
// decimals. The logged text and the recorded duration therefore come from one measurement.
std::string seconds(std::chrono::steady_clock::time_point start, double& elapsed) {
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", elapsed);
    return text;
}

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config_,
                                                 std::shared_ptr<const platform::ml::MLModel> main,
                                                 double compilationDuration_)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration_),
      config(config_),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    // The layout is band-major: band f owns row f, which holds windowMelFrames float entries.
    melArray = memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                   MLMultiArrayDataType::float32);
    // This int32 array holds the number of real frames in the current window.
    melLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const fs::path& modelPath, MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // The timed span covers loading the bundle or package, and it is stored as
    // compilationDuration.
    auto model = loadBundleOrPackage(modelPath, configuration);
    double elapsed = 0;
    const std::string took = seconds(start, elapsed);
    logger().info("Loaded offline Sortformer model in " + took + "s (computeUnits=" +
                  std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     MLComputeUnits computeUnits,
                                                                     const ProgressHandler& progressHandler,
                                                                     const HubTask& task) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string file = ModelNames::Sortformer::offlineBundle(config.precision);
    logger().info("Downloading offline Sortformer model: " + file + "...");
    // The bundle name depends on the configured precision. The returned map is keyed by file name,
    // so a missing entry or a null model both raise modelLoadFailed.
    const LoadedModels loaded = ModelHub::loadModels(Repo::sortformer, {file}, folder, computeUnits, file,
                                                     DownloadConfig::defaultConfig(), progressHandler, task);
    const auto model = loaded.find(file);
    if (model == loaded.end() || !model->second) {
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    }
    double elapsed = 0;
    // In this path the recorded duration also includes the download.
    logger().info("Offline Sortformer model loaded from HuggingFace in " + seconds(start, elapsed) + "s");
    return OfflineSortformerModels(config, model->second, elapsed);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
    if (validMelFrames < 0) throw std::invalid_argument("A window cannot have a negative number of mel frames");
    const std::int64_t frames = config.windowMelFrames();
    const std::int64_t bands = config.melFeatures;
    // Frames past the window are dropped, and a shorter window is zero-padded below. Zero frames
    // give an all-zero input with length 0.
    const std::int64_t n = std::min(frames, validMelFrames);
    // Only the n * bands values actually read are required, so a longer span is accepted.
    if (static_cast<std::int64_t>(melTimeMajor.size()) < n * bands) {
        throw std::invalid_argument("A window's features hold fewer than its valid mel frames");
    }
    auto mel = melArray->storage<float>();
    for (std::int64_t f = 0; f < bands; ++f) {
        float* row = mel.data() + f * frames;
        // This transposes the input: element (t, f) at t * bands + f moves to row f, column t.
        // Example: with 2 bands, [a0, b0, a1, b1] becomes rows a0, a1 and b0, b1.
        for (std::int64_t t = 0; t < n; ++t) row[t] = melTimeMajor[static_cast<std::size_t>(t * bands + f)];
        std::fill(row + n, row + frames, 0.0F);
    }
    melLengthArray->storage<std::int32_t>()[0] = static_cast<std::int32_t>(n);
    const platform::ml::MLDictionaryFeatureProvider inputs(
        platform::ml::multiArrayFeatures({{"mel", melArray}, {"mel_length", melLengthArray}}));
    const auto outputs = mainModel->prediction(inputs);
    const auto value = outputs->featureValue("speaker_preds");
    const auto* preds = value ? value->multiArrayValue().get() : nullptr;
    // Any data type other than float32 is treated the same as a missing output.
    if (!preds || preds->dataType() != MLMultiArrayDataType::float32) {
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    }
    // Every element is copied in flat order, whatever the output's shape. The diarizer reads the
    // first used * numSpeakers values as [frame][speaker].
    std::vector<float> result(static_cast<std::size_t>(preds->count()));
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>(preds->value(static_cast<std::int64_t>(i)));
    return result;
}

}  // namespace tessaro
