#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tessaro {

class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// English text in the voice of a reference recording, as mono float samples at
// 24 kHz. Create, initialise (models, G2P assets and the lexicon are fetched
// when missing), synthesise as often as needed, clean up. Any thread may call;
// the mutex guards the fields and is never held across a download or a load.
// `cleanup` cancels an initialisation in progress and waits for running
// syntheses.
class StyleTTS2Manager {
public:
    using ReferenceMel = StyleTTS2MelExtractor::Result;

    // `directory` is the models root; absent, the synthesis cache + "Models".
    StyleTTS2Manager(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits);
    ~StyleTTS2Manager();

    // A new initialised manager; initialisation errors pass through.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                               platform::ml::MLComputeUnits computeUnits);

    bool isAvailable() const;

    // Returns at once when initialised. Throws the store's, the downloader's and
    // the G2P model's errors, and CancellationError when `cleanup` interrupts it.
    void initialize();

    // All throw StyleTTS2Error notInitialized before `initialize`.
    std::vector<float> synthesizeText(std::string_view text, const std::filesystem::path& referenceAudio, float alpha,
                                      float beta, std::uint64_t noiseSeed);
    // The IPA is encoded whole, without chunking.
    std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudio, float alpha,
                                     float beta, std::uint64_t noiseSeed);
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds,
                                  const std::filesystem::path& referenceAudio, float alpha, float beta,
                                  std::uint64_t noiseSeed);
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  int referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);

    ReferenceMel referenceMel(const std::filesystem::path& referenceAudio) const;

    void cleanup();

private:
    struct Components {
        std::shared_ptr<StyleTTS2ModelStore> store;
        std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
        std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
        std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
    };

    Components components() const;
    // A token for a new initialisation; none when initialised already.
    std::optional<std::stop_token> initializationToken();
    void load(std::stop_token stop);
    std::shared_ptr<const StyleTTS2Phonemizer> makePhonemizer(const std::filesystem::path& lexiconFolder) const;
    // The reference's mel, or unsupportedReferenceAudio for an unreadable file or no frames.
    static ReferenceMel referenceMelOf(const StyleTTS2MelExtractor& extractor, const std::filesystem::path& url);
    std::vector<float> synthesizeWhole(const Components& parts, const std::vector<std::int32_t>& tokenIds,
                                       const std::filesystem::path& referenceAudio, float alpha, float beta,
                                       std::uint64_t noiseSeed);

    const AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    Components parts_;
    std::stop_source initializing_;
    // Held shared by each synthesis, exclusively by cleanup.
    std::shared_mutex inUse_;
};

}  // namespace tessaro
