#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "engine/ASR/Parakeet/Streaming/ParakeetModelVariant.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tessaro {

// Several audio sources at once: one sliding-window recogniser per source,
// all built on one batch model set loaded once, and one streaming engine from
// the variant catalogue per source. Transcripts are never combined.
//
// Creating calls for one source run one at a time (a second returns what the
// first made); other calls do not wait for them. Loads hold no lock and are
// cancelled by cleanup.
class SlidingWindowAsrSession {
public:
    SlidingWindowAsrSession();

    // Downloads and loads the v3 set (int8 encoder) unless it is loaded.
    void loadModels();
    // The source's recogniser, made, loaded and started with `config` when
    // it has none (an existing one ignores `config`).
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source);
    // Neither cancels nor cleans up the recogniser.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams();
    // The source's engine, made and loaded when it has none, whatever variant an existing one is.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source);
    // Neither resets nor cleans up the engine.
    void removeEngine(AudioSource source);
    // Cancels the recognisers, resets the engines and forgets them and the model set.
    void cleanup();

private:
    static std::size_t slot(AudioSource source) { return source == AudioSource::microphone ? 0 : 1; }

    const AppLogger logger_;
    std::mutex mutex_;
    std::mutex loading_;  // one model-set load at a time
    std::array<std::mutex, 2> creatingStream_;
    std::array<std::mutex, 2> creatingEngine_;
    std::stop_source loadStop_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> loadingEngines_;
};

}  // namespace tessaro
