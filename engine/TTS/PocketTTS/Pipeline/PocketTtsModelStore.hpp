#pragma once

#include "engine/Shared/AppLogger.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "engine/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "engine/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "engine/TTS/PocketTTS/PocketTtsPrecision.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Downloads and holds one PocketTTS language pack: the placement's models,
// their feature names, the constants, the voices asked for and the Mimi
// encoder. Any thread may call; one load runs at a time and callers arriving
// meanwhile share its outcome. No lock is held across a download or a load.
class PocketTtsModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    // `directory` is the base folder holding "Models/pocket-tts"; absent, the synthesis cache.
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits);

    // Loads what is missing, so a failure part-way is retried by the next call.
    void loadIfNeeded();

    Model condStep() const;
    Model condPrefill() const;
    bool hasCondPrefill() const;
    Model flowlmStep() const;
    Model flowDecoder() const;
    Model mimiDecoder() const;
    Model mimiEncoder() const;
    bool mimiEncoderIsPackLocal() const;
    PocketTtsStateModels stateModels() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    std::filesystem::path repoDir() const;

    // Cached under the name asked for; fetched once however many ask at a time.
    PocketTtsVoiceData voiceData(std::string_view voice);
    void loadMimiEncoderIfNeeded();
    // Answers from the disk; never downloads.
    bool isMimiEncoderAvailable() const;
    // Through the loaded encoder; the shared one's output is projected into the
    // pack's space when the projection files are there. Not cached.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audio);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }

    // Stateful multi-function models; always true here. Tests turn it off.
    static bool hostSupportsStatefulModels();
    static void setHostSupportsStatefulModels(bool supported);

private:
    bool isLoaded() const;
    void load();
    void loadModels(const std::filesystem::path& root);
    void loadStatePipeline(const std::filesystem::path& root);
    void discoverKeys();
    void loadEncoder(const std::filesystem::path& bundle, bool packLocal, const std::string& announcement);
    // The encoder, and the projection its output needs (none for the pack's own).
    std::pair<Model, std::optional<PocketTtsVoiceCloner::SpeakerProjection>> cloningInputs();
    // Read once and kept; missing or wrong-sized files give none and are read again next time.
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;
    // Unless `done`, runs `work`, or waits for the run in `slot` and shares its outcome.
    void runOnce(std::optional<std::shared_future<void>>& slot, const std::function<bool()>& done,
                 const std::function<void()>& work);

    const AppLogger logger_;
    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    Model condStepModel_;
    Model condPrefillModel_;  // the conditioner again, when it takes a window of rows
    Model flowlmStepModel_;
    Model flowDecoderModel_;
    Model mimiDecoderModel_;
    Model mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
    std::optional<PocketTtsStateModels> stateModels_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys_;
    std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    std::optional<std::filesystem::path> languageRoot_;
    std::map<std::string, PocketTtsVoiceData, std::less<>> voiceCache_;
    std::optional<std::shared_future<void>> loadInFlight_;
    std::optional<std::shared_future<void>> encoderInFlight_;
    std::map<std::string, std::optional<std::shared_future<void>>, std::less<>> voicesInFlight_;
};

}  // namespace tessaro
