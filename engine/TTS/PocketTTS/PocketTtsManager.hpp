#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "engine/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "engine/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "engine/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "engine/TTS/PocketTTS/PocketTtsPrecision.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class PocketTtsModelStore;
class PocketTtsSession;

// PocketTTS speech for one language pack: whole texts as WAV data, results,
// frame streams or files, incremental sessions, and cloned voices. Operations
// block their thread; any thread may call, and syntheses overlap, sharing the
// store. A voice left absent is the default voice.
class PocketTtsManager {
public:
    using Voice = std::optional<std::string>;

    // No I/O. `directory` is the base folder handed to the store.
    PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                     std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                     PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits = {});

    PocketTtsLanguage language() const { return language_; }
    bool isAvailable() const;

    // Downloads and loads what the pack lacks. A `cleanup` meanwhile cancels it
    // (CancellationError) and leaves the manager uninitialised.
    void initialize();

    std::vector<std::uint8_t> synthesize(std::string_view text, const Voice& voice = std::nullopt,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::vector<std::uint8_t> synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        std::string_view text, const Voice& voice = std::nullopt, float temperature = PocketTtsConstants::temperature,
        bool deEss = true, int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // Returns once the voice is known; errors after that end the stream.
    PocketTtsFrameStream synthesizeStreaming(std::string_view text, const Voice& voice = std::nullopt,
                                             float temperature = PocketTtsConstants::temperature,
                                             int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsFrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                             float temperature = PocketTtsConstants::temperature,
                                             int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::shared_ptr<PocketTtsSession> makeSession(const Voice& voice = std::nullopt,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // Synthesises first and then replaces the file as a whole: a failure leaves it as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& outputFile,
                          const Voice& voice = std::nullopt, float temperature = PocketTtsConstants::temperature,
                          bool deEss = true, int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // Not checked until a synthesis looks the voice up.
    void setDefaultVoice(std::string voice);
    // Later syntheses are refused until `initialize`; loaded models stay.
    void cleanup();

    bool isVoiceCloningAvailable() const;
    // Load the encoder themselves, so they work before `initialize`.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audio);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audio, const std::filesystem::path& file);
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

private:
    // Throws unless initialised.
    void requireInitialized() const;
    std::string voiceName(const Voice& voice) const;
    std::shared_ptr<PocketTtsSession> buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed);

    const AppLogger logger_;
    const std::shared_ptr<PocketTtsModelStore> modelStore_;
    const PocketTtsLanguage language_;

    // Guards the fields below; never held across a load or a synthesis.
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    std::uint64_t cleanups_ = 0;
};

}  // namespace tessaro
