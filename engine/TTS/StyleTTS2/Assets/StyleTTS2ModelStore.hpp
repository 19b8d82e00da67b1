#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tessaro {

// Owns the loaded StyleTTS2 models: the eight default stages, loaded together,
// and the BERT and sampler models of the token-length buckets, each loaded on
// first demand. Any thread may call. The mutex guards the fields only and is
// never held across a download or a model load, so `unload` and a caller's
// stop reach the store while a load runs.
class StyleTTS2ModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    // `directory` is the models root holding "styletts2"; absent, the synthesis cache + "Models".
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits);

    // Ensures the default models are cached and loads those not loaded yet, so a
    // load that failed part-way is completed by the next call. Throws
    // CancellationError once `stop` is requested (checked between models).
    void loadIfNeeded(std::stop_token stop = {});

    // The loaded default model, or notInitialized.
    Model textEncoder() const;
    Model bert() const;
    Model refEncoder() const;
    Model fusedDiffusionSampler() const;
    Model durationPredictor() const;
    Model fusedF0nHarSource() const;
    Model decoderPre() const;
    Model decoderUpsample() const;

    // Up to 57 tokens the default model; beyond, the bucket's model, fetched and
    // loaded on first use.
    Model bertModel(int tokenCount, std::stop_token stop = {});
    Model samplerModel(int tokenCount, std::stop_token stop = {});

    // The smallest bucket holding `tokenCount`, or noBucketAvailable.
    static int resolveBucket(int tokenCount);

    // The "styletts2" folder once the default models were ensured, or notInitialized.
    std::filesystem::path repoDir() const;

    // Drops every loaded model; the folder stays known.
    void unload();

    platform::ml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    enum Stage { textEncoderStage, bertStage, refEncoderStage, samplerStage, durationStage, f0nStage, decoderPreStage,
                 decoderUpsampleStage, stageCount };

    Model loaded(Stage stage) const;
    platform::ml::MLComputeUnits unitsFor(platform::ml::MLComputeUnits preferred) const;
    Model loadModel(const std::filesystem::path& folder, const std::string& fileName,
                    platform::ml::MLComputeUnits units) const;
    Model bucketModel(int tokenCount, Stage defaultStage, std::map<int, Model>& bucketModels, std::stop_token stop);

    const AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::array<Model, stageCount> models_;
    std::map<int, Model> bucketBertModels_;
    std::map<int, Model> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace tessaro
