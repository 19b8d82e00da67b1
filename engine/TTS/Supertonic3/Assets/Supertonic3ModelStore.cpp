/*
 * Loads the Supertonic-3 CoreML models and hands them out. loadIfNeeded lets one caller load at a
 * time while others wait on loadFinished_ until loading_ clears. load fetches the repository,
 * reads the optional config, then loads the text encoder, duration predictor and vocoder, plus one
 * vector estimator unless the option is bucketed. In bucketed mode, each latent-length bucket's
 * estimator is loaded on first request and cached in bucketModels_. mutex_ guards every model
 * slot, the repository path and the config, but is released while files load; unload empties the
 * slots.
 */
#include "engine/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Supertonic3;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using Clock = std::chrono::steady_clock;

std::string seconds(Clock::time_point start) {
    char text[32];
    // Elapsed time with two decimals; 1.234 s prints as "1.23".
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

Supertonic3ModelStore::Model present(const Supertonic3ModelStore::Model& model) {
    // An empty slot means no load has filled it, or unload has cleared it.
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : logger_(std::string(LoggerCategories::supertonic3ModelStore)), directory_(std::move(directory)),
      computeUnits_(computeUnits), veOption_(vectorEstimator) {}

bool Supertonic3ModelStore::isLoaded() const {
    const bool shared = textEncoderModel_ && durationPredictorModel_ && vocoderModel_;
    // In bucketed mode, buckets load lazily, so the single estimator slot is not needed to count
    // as loaded.
    if (veOption_.kind() == Supertonic3VectorEstimator::Kind::aneBucketed) return shared;
    return shared && vectorEstimatorModel_;
}

void Supertonic3ModelStore::loadIfNeeded(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait ends early when stop is requested, and throwIfCancelled then throws. Otherwise it
    // waits until a concurrent load finishes, and a success then returns at isLoaded.
    loadFinished_.wait(lock, stop, [this] { return !loading_; });
    throwIfCancelled(stop);
    if (isLoaded()) return;
    loading_ = true;
    // loading_ is set before the mutex is released, so other callers wait instead of starting a
    // second load.
    lock.unlock();
    // Clearing loading_ in a destructor runs even when load throws, so a failed or cancelled load
    // still wakes the waiters, and the next caller tries again.
    struct Finish {
        Supertonic3ModelStore& store;
        ~Finish() {
            {
                std::lock_guard guard(store.mutex_);
                store.loading_ = false;
            }
            store.loadFinished_.notify_all();
        }
    } finish{*this};
    load(stop);
}

void Supertonic3ModelStore::load(std::stop_token stop) {
    const fs::path repository =
        Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, HubTask{stop});
    auto decoded = readConfig(repository);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = repository;
        // When tts.json is missing or cannot be decoded, config_ keeps its previous value.
        if (decoded) config_ = *decoded;
    }
    logger_.info("Loading Supertonic-3 CoreML models from " + repository.string() + "\u2026");
    const auto start = Clock::now();
    loadInto(textEncoderModel_, repository, std::string(Names::textEncoderFile), computeUnits_, stop);
    loadInto(durationPredictorModel_, repository, std::string(Names::durationPredictorFile), computeUnits_, stop);
    loadInto(vocoderModel_, repository, std::string(Names::vocoderFile), computeUnits_, stop);
    switch (veOption_.kind()) {
        // The quantised dynamic file uses vectorEstimatorUnits, while the fp16 file uses the
        // configured units.
        case Supertonic3VectorEstimator::Kind::dynamic:
            loadInto(vectorEstimatorModel_, repository,
                     Names::vectorEstimatorFileFor(rawValue(*veOption_.quantization()), std::nullopt),
                     vectorEstimatorUnits(), stop);
            break;
        case Supertonic3VectorEstimator::Kind::fp16Dynamic:
            loadInto(vectorEstimatorModel_, repository, std::string(Names::vectorEstimatorFile), computeUnits_, stop);
            break;
        case Supertonic3VectorEstimator::Kind::aneBucketed: break;  // each bucket on first use
    }
    logger_.info("Supertonic-3 models loaded in " + seconds(start) + "s");
}

std::optional<Supertonic3Config> Supertonic3ModelStore::readConfig(const fs::path& repository) const {
    const fs::path file = repository / Names::configFile;
    // A missing config is silent; only a decode failure is logged.
    if (!fs::exists(file)) return std::nullopt;
    try {
        return Supertonic3Config::decode(platform::foundation::FileSystem::readFile(file));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
        return std::nullopt;
    }
}

Supertonic3ModelStore::Model Supertonic3ModelStore::loadModel(const fs::path& repository, const std::string& fileName,
                                                              MLComputeUnits units) const {
    const fs::path path = repository / fileName;
    // A missing file and a file that fails to load are reported as different errors.
    if (!fs::exists(path)) throw Supertonic3Error::modelFileNotFound(fileName);
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    Model model;
    try {
        model = MLModel::load(path, configuration);
    } catch (const std::exception& error) {
        throw Supertonic3Error::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void Supertonic3ModelStore::loadInto(Model& slot, const fs::path& repository, const std::string& fileName,
                                     MLComputeUnits units, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // Filled slots are skipped, so a retry after a partial failure only loads what is still
        // missing.
        if (slot) return;
    }
    throwIfCancelled(stop);
    Model model = loadModel(repository, fileName, units);
    std::lock_guard lock(mutex_);
    // A model that finished loading after stop was requested is discarded, and its slot stays
    // empty.
    throwIfCancelled(stop);
    slot = std::move(model);
}

MLComputeUnits Supertonic3ModelStore::vectorEstimatorUnits() const {
    // cpuOnly is respected; otherwise the dynamic estimator runs on CPU and GPU, not the Neural
    // Engine.
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU;
}

MLComputeUnits Supertonic3ModelStore::bucketUnits() const {
    // Buckets use CPU and Neural Engine unless the store is limited to CPU only.
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
}

Supertonic3ModelStore::Model Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    return present(textEncoderModel_);
}

Supertonic3ModelStore::Model Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    return present(durationPredictorModel_);
}

Supertonic3ModelStore::Model Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    return present(vocoderModel_);
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    if (veOption_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
        std::lock_guard lock(mutex_);
        // The dynamic estimator runs at the caller's own latent length.
        return {present(vectorEstimatorModel_), latentLength};
    }
    const auto& buckets = Names::aneBuckets;
    const auto bucket =
        std::find_if(buckets.begin(), buckets.end(), [latentLength](int size) { return size >= latentLength; });
    if (bucket == buckets.end()) {
        // A latent length longer than the last bucket can only be served by a dynamic estimator.
        throw Supertonic3Error::inferenceFailed("vector_estimator", "latent length " + std::to_string(latentLength) +
                                                                       " exceeds largest ANE bucket " +
                                                                       std::to_string(buckets.back()) +
                                                                       "; use a dynamic VectorEstimator");
    }
    fs::path repository;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) {
            return {found->second, *bucket};
        }
        // repoDirectory_ is set only by load, so a request before loading throws notInitialized.
        if (!repoDirectory_) throw Supertonic3Error::notInitialized();
        repository = *repoDirectory_;
    }
    // The bucket file loads outside the mutex, and no cancellation is checked for it.
    Model model = loadModel(repository, Names::vectorEstimatorFileFor(rawValue(*veOption_.quantization()), *bucket),
                            bucketUnits());
    std::lock_guard lock(mutex_);
    // Another caller may have loaded the bucket meanwhile: everyone gets the one kept.
    return {bucketModels_.try_emplace(*bucket, std::move(model)).first->second, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

// Throws notInitialized through repoDir until load has set the repository.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / Names::unicodeIndexerFile; }

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

// repoDirectory_ and config_ are kept. isLoaded then returns false, so the next loadIfNeeded
// reloads the models.
void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
    vocoderModel_.reset();
}

}  // namespace tessaro
