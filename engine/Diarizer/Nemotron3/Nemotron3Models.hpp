#pragma once

#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessaro {

class ANEMemoryOptimizer;

// The Nemotron 3 model with its silence embedding, the split graph's
// pre-encode projection, and the input arrays and output buffers every step
// reuses. Copies share the model and the arrays: one step at a time.
class Nemotron3Models {
public:
    struct Output {
        std::vector<float> predictions;         // packedFrames x numSpeakers, packed order
        std::vector<float> highResPredictions;  // packedFrames x upsampleFactor x numSpeakers
        std::vector<float> chunkEmbeddings;     // chunkEncFrames x preEncoderDims
        std::int64_t chunkLength = 0;           // valid encoder frames of the chunk
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    // The model `directory` / modelFileName (or its .mlpackage, compiled) and
    // the weight files beside it; modelLoadFailed names a missing or mis-sized file.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::ml::MLComputeUnits computeUnits);

    // From the versioned hub cache (`cacheDirectory`, by default the models
    // folder): a cache of another weights version is removed first (its
    // removal error is thrown), the model folder and missing weight files are
    // downloaded, and the version marker is written once the load succeeded.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory,
                                               platform::ml::MLComputeUnits computeUnits,
                                               const ProgressHandler& progressHandler);

    // invalidState unless the silence embedding holds preEncoderDims values
    // and a projection, when given, 1024 x preEncoderDims.
    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::ml::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    // The monolithic step. invalidState when a state length exceeds its capacity.
    Output run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config) const;
    // The split step: the chunk is projected here and packed behind the valid
    // cache and FIFO rows. invalidState on a monolithic model set, for a chunk
    // shorter than chunkMelFrames x melFeatures, a chunkLength outside
    // 0 ... chunkMelFrames or state lengths above their capacities.
    Output runSplit(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config) const;

    const std::shared_ptr<platform::ml::MLModel>& model() const { return model_; }
    const std::vector<float>& silenceEmbedding() const { return silenceEmbedding_; }
    const std::optional<std::vector<float>>& preEncodeProjection() const { return preEncodeProjection_; }
    double compilationDuration() const { return compilationDuration_; }
    // Whether steps still write into the preallocated output buffers.
    bool usesOutputBackings() const;

private:
    struct Arrays;

    // The model at `location` (or its .mlpackage) with the weight files of `directory`.
    static Nemotron3Models loadLocal(const Nemotron3Config& config, const std::filesystem::path& location,
                                     const std::filesystem::path& directory,
                                     platform::ml::MLComputeUnits computeUnits);

    std::shared_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider& inputs) const;
    std::vector<float> readOutput(const platform::ml::MLFeatureProvider& result, const std::string& name,
                                  const std::shared_ptr<platform::ml::MLMultiArray>& buffer,
                                  std::int64_t expectedCount) const;
    void requireStateWithinCapacity(const Nemotron3StreamingState& state, const Nemotron3Config& config) const;

    std::shared_ptr<platform::ml::MLModel> model_;
    std::vector<float> silenceEmbedding_;
    std::optional<std::vector<float>> preEncodeProjection_;
    double compilationDuration_;
    std::shared_ptr<Arrays> arrays_;
};

}  // namespace tessaro
