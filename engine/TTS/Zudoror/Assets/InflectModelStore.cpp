/*
 * Keeps the Zudoror encoder and the synthesizer model of each frame bucket, loading them from the
 * variant folder that loadIfNeeded finds or downloads. loadIfNeeded must run first: it records
 * that folder, and synthesizer throws notInitialized until it has. The mutex is held only while
 * fields are read or written, never during a download or a model load. Concurrent requests for one
 * bucket meet at a shared future in bucketLoads_, and a generation counter that unload bumps stops
 * a load that finishes late from caching its model.
 */
#include "engine/TTS/Zudoror/Assets/InflectModelStore.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Zudoror/Assets/InflectResourceDownloader.hpp"
#include "engine/TTS/Zudoror/InflectConstants.hpp"
#include "engine/TTS/Zudoror/InflectError.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// Picks the first, smallest bucket at or above `frames`, since the list is ascending: 700 frames
// gives 768, 256 gives 256, and 2049 throws durationOverflow(2049, 2048).
int bucketFor(std::int64_t frames) {
    const auto& buckets = InflectConstants::frameBuckets;
    const auto found = std::find_if(buckets.begin(), buckets.end(), [&](int bucket) { return bucket >= frames; });
    if (found == buckets.end()) throw InflectError::durationOverflow(frames, InflectConstants::maxFrames);
    return *found;
}

}  // namespace

InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory,
                                     platform::ml::MLComputeUnits computeUnits)
    : logger_(LoggerCategories::textToSpeechLogger(LoggerCategories::inflectModelStore)),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits) {}

// The early return under the lock makes a second call cheap once the encoder exists; the download
// and the load then run unlocked, so unload is never blocked behind them.
void InflectModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (encoderModel_) return;
    }
    const fs::path repoDir = InflectResourceDownloader::ensureModels(variant_, directory_, {}, stop);
    {
        std::lock_guard lock(mutex_);
        // The folder is stored before the encoder loads, so synthesizer can already find bucket
        // files even if the encoder load then throws.
        repoDirectory_ = repoDir;
    }
    auto encoder = loadModel(repoDir, ModelNames::Zudoror::encoderFile);
    {
        std::lock_guard lock(mutex_);
        encoderModel_ = std::move(encoder);
    }
    logger_.info("Zudoror " + std::string(rawValue(variant_)) + " encoder loaded from " + repoDir.string());
}

InflectModelStore::Model InflectModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw InflectError::notInitialized();
    return encoderModel_;
}

// Handles three cases in order: a cached bucket returns at once, a load already running is joined,
// and otherwise this caller starts the load itself.
InflectModelStore::Bucket InflectModelStore::synthesizer(std::int64_t frames) {
    const int bucket = bucketFor(frames);
    std::unique_lock lock(mutex_);
    if (const auto loaded = bucketModels_.find(bucket); loaded != bucketModels_.end()) return {loaded->second, bucket};
    if (const auto running = bucketLoads_.find(bucket); running != bucketLoads_.end()) {
        // The shared_future is copied before unlocking, because the loader or unload may erase the
        // map entry; get() then blocks and rethrows the load's exception to every joiner.
        const auto load = running->second;
        lock.unlock();
        return {load.get(), bucket};
    }
    if (!repoDirectory_) throw InflectError::notInitialized();
    const fs::path repoDir = *repoDirectory_;
    // The generation is captured under the same lock that registers the load, so loadBucket can
    // tell whether unload ran in between.
    const std::uint64_t generation = generation_;
    std::promise<Model> outcome;
    // The future is registered before unlocking, so a caller that arrives during the load joins it
    // instead of starting a second one.
    bucketLoads_.emplace(bucket, outcome.get_future().share());
    lock.unlock();
    return {loadBucket(repoDir, bucket, generation, outcome), bucket};
}

InflectModelStore::Model InflectModelStore::loadBucket(const fs::path& repoDir, int bucket, std::uint64_t generation,
                                                       std::promise<Model>& outcome) {
    Model model;
    std::exception_ptr failure;
    // Every exception is caught so the promise is always settled; a promise destroyed unsettled
    // would hand joiners broken_promise instead of the real error.
    try {
        model = loadModel(repoDir, ModelNames::Zudoror::synthesizerFile(bucket));
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        // After an unload the map holds other loads, if any.
        if (generation == generation_) {
            bucketLoads_.erase(bucket);
            if (model) bucketModels_[bucket] = model;
        }
    }
    if (failure) {
        outcome.set_exception(failure);
        std::rethrow_exception(failure);
    }
    outcome.set_value(model);
    logger_.info("Zudoror " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(bucket) +
                 " loaded");
    return model;
}

// repoDirectory_ is kept, so synthesizer loads buckets again afterwards while encoder throws until
// loadIfNeeded runs again.
void InflectModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoderModel_.reset();
    bucketModels_.clear();
    bucketLoads_.clear();
    ++generation_;
}

InflectModelStore::Model InflectModelStore::loadModel(const fs::path& repoDir, std::string_view fileName) const {
    const fs::path model = repoDir / fileName;
    // A missing file is reported as modelFileNotFound before any load is tried; any std::exception
    // from the load itself becomes corruptedModel, carrying the file name and the original
    // message.
    if (!fs::exists(model)) throw InflectError::modelFileNotFound(std::string(fileName));
    try {
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_;
        return loadBundleOrPackage(model, configuration);
    } catch (const std::exception& error) {
        throw InflectError::corruptedModel(std::string(fileName), error.what());
    }
}

}  // namespace tessaro
