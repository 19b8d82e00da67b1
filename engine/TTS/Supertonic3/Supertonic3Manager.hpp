#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

class Supertonic3ModelStore;
class Supertonic3Synthesizer;
struct Supertonic3VoiceStyle;

// The Supertonic-3 engine's entry point: initialise once, then speak text in a
// voice style, chunk by chunk with short silences between the chunks. Every
// operation blocks its thread; any thread may call. The mutex guards the fields
// only and is never held across a download, a load or a synthesis, so cleanup
// reaches the manager (and stops a running initialize) at any time.
class Supertonic3Manager {
public:
    struct Result {
        std::vector<float> samples;  // mono, at the configuration's sample rate
        float duration = 0;          // predicted chunk durations plus one silence per gap, seconds
    };

    // `directory` is the models root holding "supertonic-3"; absent, the synthesis cache + "Models".
    // `rng` is the uniform source of the synthesizer's noise.
    explicit Supertonic3Manager(
        std::optional<std::filesystem::path> directory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultValue(),
        Supertonic3LatentSampler::RandomSource rng = Supertonic3LatentSampler::systemUniform);
    ~Supertonic3Manager();

    // A manager of these arguments, initialised; initialize's errors pass through.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultValue(),
        Supertonic3LatentSampler::RandomSource rng = Supertonic3LatentSampler::systemUniform);

    // Downloads what is missing, loads the models and reads the Unicode indexer;
    // nothing on a ready manager. Store errors pass through; an unreadable
    // indexer gives unicodeIndexerLoadFailed. A failure leaves the manager as it
    // was, so a later call may succeed. Throws CancellationError when `stop` or
    // a cleanup ends it.
    void initialize(std::stop_token stop = {});

    // Throws notInitialized before initialize, emptyText for blank text,
    // unsupportedLanguage from the first chunk, the first chunk's inference
    // error, and std::invalid_argument (before any model runs) for a negative
    // totalSteps or a silence that is negative, not finite or beyond 64 bits of samples.
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      std::int64_t totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration);

    // Unloads the models and returns to the state before initialize; never throws.
    void cleanup();

    bool isAvailable() const;

private:
    struct Ready {
        std::shared_ptr<Supertonic3ModelStore> store;
        std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    };

    Ready ready() const;
    std::shared_ptr<Supertonic3ModelStore> loadedStore(std::stop_token stop) const;
    // The text's chunks, each cut again until its tagged form fits the text row.
    std::vector<std::string> chunks(const std::string& text, const std::string& language) const;

    const AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    const Supertonic3LatentSampler::RandomSource rng_;

    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
    // The stop sources of the initialize calls running now, which cleanup triggers.
    std::vector<std::stop_source> pendingLoads_;
};

}  // namespace tessaro
