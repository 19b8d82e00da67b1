#pragma once

#include "engine/Shared/ANEMemoryOptimizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/VAD/VadConfig.hpp"
#include "engine/VAD/VadResult.hpp"
#include "engine/VAD/VadSegment.hpp"
#include "engine/VAD/VadSegmentationConfig.hpp"
#include "engine/VAD/VadStreamResult.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace platform::audio {
class PcmBuffer;
}

namespace tessaro {

// The Silero voice-activity detector: scores 16 kHz mono audio in chunks of
// 4096 samples with one recurrent model, and turns the scores into streaming
// start/end events and speech segments. Operations run one at a time; the
// streaming state lives with the caller, so one manager serves many streams.
// Scoring errors are VadError; nothing of the manager changes on a failure.
class VadManager {
public:
    static constexpr int chunkSize = 4096;
    static constexpr int sampleRate = 16000;

    struct SkipModelLoading {};

    // Downloads if needed and loads the model under the data folder +
    // "Tessaro/Models". Hub errors pass unchanged.
    explicit VadManager(VadConfig config, const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    // The same under `modelDirectory` + "Models".
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const ProgressHandler& progressHandler = nullptr, const HubTask& task = {});
    // Holds the model as given; one that does not fit fails at the first chunk.
    VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel);
    // Without a model: every scoring call fails with notInitialized.
    VadManager(SkipModelLoading, VadConfig config);

    // The Silero model of a hub result; logs and throws modelLoadingFailed without it.
    static std::shared_ptr<platform::ml::MLModel> sileroModel(const LoadedModels& models);

    bool isAvailable() const;
    const VadConfig& currentConfig() const { return config_; }

    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const platform::audio::PcmBuffer& buffer);
    std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }

    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);

    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    // timeResolution outside 0…15 is std::invalid_argument before the model runs.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config, bool returnSeconds = false,
                                          int timeResolution = 1);

    std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
    std::vector<VadSegment> segmentSpeech(std::span<const VadResult> results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config) const;
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig& config);

private:
    struct Scores {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    VadManager(VadConfig config, const std::optional<std::filesystem::path>& modelDirectory,
               const ProgressHandler& progressHandler, const HubTask& task);

    void load(const std::filesystem::path& modelsFolder, const ProgressHandler& progressHandler, const HubTask& task);
    VadResult scoreChunk(std::span<const float> chunk, const VadState& state);
    std::vector<VadResult> scoreSamples(std::span<const float> samples);
    void shape(std::span<const float> chunk);
    Scores runModel(const VadState& state);
    Scores predict(const VadState& state);

    AppLogger logger_;
    const VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::ml::MLModel> vadModel_;
    std::vector<float> shaped_;  // the current chunk cut or padded to chunkSize
    mutable std::mutex mutex_;
};

}  // namespace tessaro
