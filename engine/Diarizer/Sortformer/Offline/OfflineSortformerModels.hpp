#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace tessaro {

// The offline Sortformer model and its two reused input arrays. Copies share
// the model and the arrays, so one model set runs one window at a time.
struct OfflineSortformerModels {
    // A compiled bundle ("….mlmodelc") is loaded as it is; anything else is compiled first.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        platform::ml::MLComputeUnits computeUnits);
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       platform::ml::MLComputeUnits computeUnits,
                                                       const ProgressHandler& progressHandler = nullptr,
                                                       const HubTask& task = {});

    OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<const platform::ml::MLModel> main,
                            double compilationDuration);

    // One window: frame-major features (128 a frame) of which the first
    // `validMelFrames` (at most 3072) are used; returns "speaker_preds".
    // Throws std::invalid_argument for a negative count or features shorter
    // than the count, inferenceFailed
    // without a float32 "speaker_preds".
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

    std::shared_ptr<const platform::ml::MLModel> mainModel;
    double compilationDuration = 0;
    OfflineSortformerConfig config;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::shared_ptr<platform::ml::MLMultiArray> melArray;
    std::shared_ptr<platform::ml::MLMultiArray> melLengthArray;
};

}  // namespace tessaro
