#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Config.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tessaro {

// Owns the loaded Supertonic-3 models and the configuration, and picks the
// vector estimator for a latent length (loading the neural-engine buckets one at
// a time as they are first needed). Any thread may call. The mutex guards the
// fields only and is never held across a download or a model load, so unload
// (and a caller stopping a load) reaches the store while a load runs.
class Supertonic3ModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    struct VectorEstimatorChoice {
        Model model;
        std::int64_t paddedLength;
    };

    // `directory` is the models root holding "supertonic-3"; absent, the synthesis cache + "Models".
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);

    // Ensures the repository is cached and loads every model of the variant's set
    // that is not loaded yet, so a load that failed part-way is completed by the
    // next call. One load runs at a time; a caller arriving meanwhile waits for it.
    // Throws CancellationError once `stop` is requested; what it had not stored by
    // then is dropped.
    void loadIfNeeded(std::stop_token stop = {});

    // The loaded model, or notInitialized.
    Model textEncoder() const;
    Model durationPredictor() const;
    Model vocoder() const;
    // The dynamic model with the length unchanged, or the smallest bucket that holds
    // the length with that bucket as padded length. Throws inferenceFailed beyond
    // the largest bucket, notInitialized when nothing is loaded, and the load errors
    // of a bucket (which then stays unloaded).
    VectorEstimatorChoice vectorEstimator(std::int64_t latentLength);

    // The repository folder once the models were ensured, or notInitialized.
    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    Supertonic3Config config() const;

    // Drops every loaded model; the repository folder and the configuration stay.
    void unload();

    platform::ml::MLComputeUnits computeUnits() const { return computeUnits_; }
    const Supertonic3VectorEstimator& vectorEstimatorOption() const { return veOption_; }

private:
    bool isLoaded() const;  // with mutex_ held
    void load(std::stop_token stop);
    // The decoded tts.json; none when it is missing, or (with a warning) unreadable.
    std::optional<Supertonic3Config> readConfig(const std::filesystem::path& repository) const;
    Model loadModel(const std::filesystem::path& repository, const std::string& fileName,
                    platform::ml::MLComputeUnits units) const;
    // Loads into `slot` unless it is already set; stores only while `stop` is not requested.
    void loadInto(Model& slot, const std::filesystem::path& repository, const std::string& fileName,
                  platform::ml::MLComputeUnits units, std::stop_token stop);
    platform::ml::MLComputeUnits vectorEstimatorUnits() const;
    platform::ml::MLComputeUnits bucketUnits() const;

    const AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;

    mutable std::mutex mutex_;
    std::condition_variable_any loadFinished_;
    bool loading_ = false;
    std::optional<std::filesystem::path> repoDirectory_;
    Model textEncoderModel_;
    Model durationPredictorModel_;
    Model vocoderModel_;
    Model vectorEstimatorModel_;
    std::map<std::int64_t, Model> bucketModels_;
    Supertonic3Config config_;
};

}  // namespace tessaro
