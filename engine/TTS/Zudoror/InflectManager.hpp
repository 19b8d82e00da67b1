#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/Zudoror/InflectConstants.hpp"
#include "engine/TTS/Zudoror/InflectVariant.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tessaro {

class InflectModelStore;
class InflectSynthesizer;
class StyleTTS2Phonemizer;

// English text or IPA phonemes to mono float samples at 24 kHz in the Zudoror
// voice. Create, initialise (models, G2P assets and the lexicon are fetched
// when missing), synthesise as often as needed, clean up. Any thread may call;
// the mutex guards the fields and is never held across a download, a load or a
// synthesis, so `cleanup` cancels an initialisation in progress and never waits
// for a running synthesis (whose next chunk then fails with notInitialized).
class InflectManager {
public:
    // `directory` is the models root; absent, the synthesis cache + "Models".
    InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory,
                   platform::ml::MLComputeUnits computeUnits, float noiseScale, float speed);
    ~InflectManager();

    // A new initialised manager with the default noise scale and speed;
    // initialisation errors pass through.
    static std::unique_ptr<InflectManager> downloadAndCreate(InflectVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::ml::MLComputeUnits computeUnits);

    int sampleRate() const { return InflectConstants::sampleRate; }
    bool isAvailable() const;

    // Returns at once when initialised. Throws the model store's errors (a
    // download that `cleanup` cancels among them, as downloadFailed), and
    // CancellationError when `cleanup` comes between two steps. A front end that
    // fails to load is logged and leaves text synthesis on empty lexicon maps.
    void initialize();

    // Both throw InflectError (notInitialized before `initialize`), the
    // synthesizer's errors unchanged.
    std::vector<float> synthesizeText(std::string_view text, std::uint64_t noiseSeed);
    std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed);

    void cleanup();

    // The silence after a chunk, chosen by its last character once trimmed.
    static std::size_t pauseSamples(std::string_view chunk);

private:
    struct Components {
        std::shared_ptr<InflectModelStore> store;
        std::shared_ptr<const InflectSynthesizer> synthesizer;
        std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    };

    Components components() const;
    // A token for a new initialisation; none when initialised already.
    std::optional<std::stop_token> initializationToken();
    void load(std::stop_token stop);
    std::shared_ptr<const StyleTTS2Phonemizer> loadFrontEnd(std::stop_token stop) const;

    const AppLogger logger_;
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;

    mutable std::mutex mutex_;
    Components parts_;
    std::stop_source initializing_;
};

}  // namespace tessaro
