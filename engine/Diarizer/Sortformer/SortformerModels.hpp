#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace tessaro {

// The streaming Sortformer model and its six reused input arrays. Copies share
// the model and the arrays, so one model set runs one step at a time.
struct SortformerModels {
    // The streaming geometry the model was exported with.
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;
        std::vector<float> chunkEmbeddings;
        std::int64_t chunkLength = 0;
    };

    // Compiles the model at the path (a compiled bundle is used as it is) and
    // loads it with the given units, else the recommended ones.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
                                 std::stop_token stop = {});
    // The configuration's variant and precision from the hub, with its recovery.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory,
                                                std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
                                                const ProgressHandler& progressHandler = nullptr,
                                                const HubTask& task = {});

    SortformerModels(const SortformerConfig& config, std::shared_ptr<const platform::ml::MLModel> main,
                     double compilationDuration);

    // CPU only for the large fp16 high-context models on machines under 8 GiB.
    static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    // All units, or CPU and Neural Engine when "CI" is set at all.
    static platform::ml::MLModelConfiguration defaultConfiguration();

    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One streaming step. Inputs longer than their arrays are cut, shorter ones
    // padded with zeros. Throws inferenceFailed for missing outputs or a chunk
    // length outside the returned embeddings.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    std::shared_ptr<const platform::ml::MLModel> mainModel;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::shared_ptr<platform::ml::MLMultiArray> chunkArray;
    std::shared_ptr<platform::ml::MLMultiArray> chunkLengthArray;
    std::shared_ptr<platform::ml::MLMultiArray> fifoArray;
    std::shared_ptr<platform::ml::MLMultiArray> fifoLengthArray;
    std::shared_ptr<platform::ml::MLMultiArray> spkcacheArray;
    std::shared_ptr<platform::ml::MLMultiArray> spkcacheLengthArray;
};

}  // namespace tessaro
