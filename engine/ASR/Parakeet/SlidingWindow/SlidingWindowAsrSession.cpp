/*
 * Keeps one recogniser and one streaming engine per audio source, all sharing a single batch model
 * set that is loaded once. loadModels downloads and loads that set without holding mutex_;
 * loading_ lets only one load run at a time, and cleanup cancels a load through loadStop_.
 * createStream and createEngine first reuse any existing entry for the source. Otherwise they
 * build and load the new object outside mutex_ and register it only once it has loaded. cleanup
 * copies the maps under the lock, cancels and resets the copies outside it, then clears the maps
 * and the model set.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"

namespace tessaro {

SlidingWindowAsrSession::SlidingWindowAsrSession()
    : logger_(std::string(LoggerCategories::slidingWindowAsrSession)) {
    logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::loadModels() {
    // Held for the whole load, so a second caller waits here and then finds loadedModels_ already
    // set.
    std::lock_guard loading(loading_);
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
        // A stop source that an earlier cleanup already stopped is replaced; otherwise a load
        // started after cleanup would be cancelled at once.
        if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
        // The token is taken under the lock, so this load belongs to the stop source current at
        // its start, and the next cleanup stops it.
        stop = loadStop_.get_token();
    }
    logger_.info("Loading ASR models for session...");
    std::optional<AsrModels> models;
    try {
        const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                                nullptr, HubTask{stop});
        models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt,
                                 nullptr, HubTask{stop});
    } catch (...) {
        // A transfer cut short by cleanup reports its own error; the caller learns of the cancellation.
        throwIfCancelled(stop);
        // The load was not cancelled, so the original failure goes on unchanged.
        throw;
    }
    std::lock_guard lock(mutex_);
    // Checked again under the lock, so models from a load that cleanup cancelled meanwhile are
    // never installed.
    throwIfCancelled(stop);
    loadedModels_ = std::move(models);
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    // The microphone uses slot 0 and every other source uses slot 1, so two non-microphone sources
    // also wait for each other here.
    std::lock_guard creating(creatingStream_[slot(source)]);
    if (auto existing = getStream(source)) {
        logger_.warning("Stream already exists for source: " + name(source) + ". Returning existing stream.");
        return existing;
    }
    // Returns at once when the set is already loaded.
    loadModels();
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock. A cleanup between the load and this copy resets the set, and the
        // check below then reports modelsNotLoaded.
        models = loadedModels_;
    }
    if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + name(source));
    // Built, loaded and started without mutex_, so calls for other sources are not blocked;
    // getStream sees it only after it has started.
    auto manager = std::make_shared<SlidingWindowAsrManager>(config);
    manager->loadModels(*models);
    manager->startStreaming(source);
    std::lock_guard lock(mutex_);
    streams_[source] = manager;
    return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + name(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                          AudioSource source) {
    // These slot mutexes are separate from the stream ones, so a stream and an engine for the same
    // source can be created at the same time.
    std::lock_guard creating(creatingEngine_[slot(source)]);
    if (auto existing = getEngine(source)) {
        logger_.warning("Engine already exists for source: " + name(source) + ". Returning existing engine.");
        return existing;
    }
    logger_.info("Creating " + displayName(variant) + " engine for source: " + name(source));
    std::shared_ptr<StreamingAsrManager> engine = createManager(variant);
    {
        // Cleanup cancels the engine's load through its own cleanup.
        std::lock_guard lock(mutex_);
        // Registered before loading so that cleanup can reach this engine and cancel its load.
        loadingEngines_[source] = engine;
    }
    try {
        engine->loadModels();
    } catch (...) {
        std::lock_guard lock(mutex_);
        // The entry is removed on failure as well, and engines_ is left untouched before the error
        // is rethrown.
        loadingEngines_.erase(source);
        throw;
    }
    std::lock_guard lock(mutex_);
    loadingEngines_.erase(source);
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + name(source));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> loading;
    {
        std::lock_guard lock(mutex_);
        // Stops any model-set load in progress; the next loadModels replaces the stopped source.
        loadStop_.request_stop();
        streams = streams_;
        engines = engines_;
        loading = loadingEngines_;
    }
    // Called outside the lock. Cleaning up a loading engine makes its loadModels fail, and
    // createEngine's handler then needs mutex_ to remove the entry.
    for (const auto& [source, engine] : loading) engine->cleanup();
    for (const auto& [source, manager] : streams) {
        manager->cancel();
        logger_.info("Cancelled stream for source: " + name(source));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A failed reset still counts as done.
        }
        logger_.info("Reset engine for source: " + name(source));
    }
    {
        std::lock_guard lock(mutex_);
        streams_.clear();
        // loadingEngines_ is not cleared here, because each createEngine call removes its own
        // entry on both success and failure.
        engines_.clear();
        loadedModels_.reset();
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace tessaro
