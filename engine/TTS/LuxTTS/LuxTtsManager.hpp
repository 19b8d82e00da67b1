#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "engine/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "engine/TTS/LuxTTS/LuxTtsSynthesisResult.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class LuxTtsG2p;

// LuxTTS voice cloning: speaks phonemes in the voice of a prompt recording
// and its transcript, at 48 kHz. A text too long for one model window is
// drawn as a chain of spans, each conditioned on the audio of the one before;
// a span whose audio holds more pauses than its text allows is drawn again
// with other seeds and the cleanest draw kept. Operations block their thread
// and run one at a time; `cleanup` waits for a running synthesis but cancels
// a running `initialize`. A triggered stop token throws CancellationError
// before the next draw.
class LuxTtsManager {
public:
    // One draw: prompt ids, text ids, prompt at 24 kHz, speed, seed.
    using Pass = std::function<LuxTtsSynthesisResult(const std::vector<std::int64_t>&,
                                                     const std::vector<std::int64_t>&, const std::vector<float>&,
                                                     float, std::uint64_t)>;
    // The draws over a loaded store; absent, a LuxTtsSynthesizer's.
    using PassFactory = std::function<Pass(std::shared_ptr<LuxTtsModelStore>)>;
    // Builds the English front end; absent, from the engine's resource bundle.
    using G2pFactory = std::function<std::shared_ptr<const LuxTtsG2p>()>;

    // No I/O; `directory` is the cache root handed to the store.
    LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                  std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt,
                  PassFactory passFactory = {}, G2pFactory g2pFactory = {});

    bool isAvailable() const;

    // Downloads when missing and loads the models; nothing when initialised.
    void initialize(const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static std::unique_ptr<LuxTtsManager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory, std::string variant,
        std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt, std::stop_token stop = {});

    // `extraPauseAllowance` pauses beyond the pause tokens, spread evenly over the text.
    LuxTtsSynthesisResult synthesize(std::string_view phonemes, const std::filesystem::path& promptAudio,
                                     std::string_view promptPhonemes, float speed = LuxTtsConstants::defaultSpeed,
                                     std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                     std::int64_t maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                     std::int64_t extraPauseAllowance = 0, std::stop_token stop = {});
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& tokenIds,
                                     const std::filesystem::path& promptAudio,
                                     const std::vector<std::int64_t>& promptTokenIds,
                                     float speed = LuxTtsConstants::defaultSpeed,
                                     std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                     std::int64_t maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                     std::int64_t extraPauseAllowance = 0, std::stop_token stop = {});

    // English text and the prompt's transcript, phonemised by `englishG2p`;
    // the text's ellipses, brackets and quotes allow extra pauses where they stand.
    LuxTtsSynthesisResult synthesizeText(std::string_view text, const std::filesystem::path& promptAudio,
                                         std::string_view promptText, float speed = LuxTtsConstants::defaultSpeed,
                                         std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                         std::int64_t maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                         std::stop_token stop = {});

    // Built on first use, also without `initialize`, and kept across `cleanup`.
    // A failed build stores nothing, so the next call tries again.
    std::shared_ptr<const LuxTtsG2p> englishG2p();

    // Releases the models; `initialize` may run again.
    void cleanup();

private:
    // The core every synthesis ends in; called with the mutex held.
    LuxTtsSynthesisResult synthesizeSpans(const std::vector<std::int64_t>& tokenIds,
                                          const std::filesystem::path& promptAudio,
                                          const std::vector<std::int64_t>& promptTokenIds, float speed,
                                          std::uint64_t seed, std::int64_t maxRedraws,
                                          const std::vector<double>& extraPausePositions, std::stop_token stop) const;
    std::shared_ptr<const LuxTtsG2p> heldG2p();
    std::vector<float> loadPrompt(const std::filesystem::path& promptAudio) const;
    std::vector<float> nextPrompt(const LuxTtsSynthesisResult& result) const;

    const AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
    const PassFactory passFactory_;
    const G2pFactory g2pFactory_;
    const AudioConverter converter_;

    mutable std::mutex mutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    Pass pass_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
    // The store an `initialize` is loading, which a `cleanup` unloads.
    std::shared_ptr<LuxTtsModelStore> loading_;
    std::stop_source loadStop_;
    std::uint64_t generation_ = 0;
};

}  // namespace tessaro
