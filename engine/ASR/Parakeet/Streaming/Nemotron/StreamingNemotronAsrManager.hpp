#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "engine/ASR/Parakeet/Streaming/RecogniserMutex.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

// Live transcription with the English Nemotron 0.6B model: fixed chunks of
// the length the model folder's metadata gives, a cache-aware streaming
// encoder that sees the last mel frames of the previous chunk in front of
// each chunk, and a greedy RNN-T search with 80 ms token timings.
//
// Operations hold the recogniser's lock for their whole run, models
// included; loading runs outside it so that cleanup cancels a load. A chunk
// that fails leaves the stream as it was before the chunk.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };

    // Without a configuration: the CPU and neural engine, low-precision
    // accumulation allowed. The geometry is the 2240 ms model's until a
    // folder's metadata says otherwise, whatever size is requested.
    explicit StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);

    // "Nemotron 0.6B (<chunk ms>ms)".
    std::string displayName() const override;
    NemotronStreamingConfig config();
    platform::ml::MLModelConfiguration mlConfiguration();
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }

    // Brings the requested size's files (2240 ms when none) into `to`
    // (default: the models directory) + "nemotron-streaming/<ms>ms" and loads
    // them, purging and fetching once more when the first load fails. A
    // cleanup while it runs makes it throw CancellationError and install nothing.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                    const ProgressHandler& progressHandler = nullptr);
    void loadModels() override { loadModels(std::nullopt); }
    // Loads an already present model folder; nothing is installed on failure.
    void loadModelsFrom(const std::filesystem::path& folder);

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    // Appends and processes; the text is always empty.
    std::string process(const platform::audio::PcmBuffer& audioBuffer);
    void processBufferedAudio() override;
    // Decodes the whole chunks buffered, then the zero-padded tail, and
    // returns and clears the text since the last finish or reset. The
    // stream's caches and time origin carry on.
    std::string finish() override;
    FinishResult finishWithTokenTimings();
    void reset() override;
    void cleanup() override;

    void setPartialCallback(TranscriptCallback callback);
    void setPartialTranscriptCallback(TranscriptCallback callback) override { setPartialCallback(std::move(callback)); }
    std::string getPartialTranscript() override;
    std::vector<TokenTiming> getTokenTimings();

private:
    using Array = std::shared_ptr<platform::ml::MLMultiArray>;
    using Model = std::shared_ptr<const platform::ml::MLModel>;

    struct Models {
        NemotronStreamingConfig config;
        std::shared_ptr<const NemotronMelExtractor> melExtractor;
        Model encoder;
        Model decoder;
        Model joint;
        Model decoderJoint;  // fused; absent when the folder has none
        std::shared_ptr<const Tokenizer> tokenizer;
    };
    // What carries from one chunk to the next besides the transcript.
    struct StreamState {
        Array cacheChannel;
        Array cacheTime;
        Array cacheLen;
        Array melCache;
        Array hState;
        Array cState;
        std::int32_t lastToken = 0;
    };
    struct Step {
        std::int64_t token;
        Array h;
        Array c;
    };

    Models loadFolder(const std::filesystem::path& folder, NemotronStreamingConfig config,
                      const platform::ml::MLModelConfiguration& configuration, std::stop_token stop) const;
    void install(Models models, std::stop_token stop);
    std::stop_token loadToken();
    void resetLocked();
    void processBufferedLocked();
    void requireModels() const;
    std::string transcript() const;
    void notifyPartial();

    // The chunk pipeline (StreamingNemotronAsrManagerPipeline.cpp).
    static StreamState freshState(const NemotronStreamingConfig& config);
    // Commits the chunk as a whole; true when it emitted a token.
    bool processChunk(std::span<const float> chunk);
    Array prependMelCache(const platform::ml::MLMultiArray& features, const Array& melCache) const;
    Array extractMelCache(const platform::ml::MLMultiArray& features) const;
    static bool encoderProducesNonZeroOutput(const Models& models, const StreamState& state);
    // A zero array like `current` when the encoder declares `output` exactly so; none otherwise.
    static Array spareFor(const platform::ml::MLModel& encoder, const std::string& output, const Array& current);
    Step decodeStep(const StreamState& state, const Array& frame) const;

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const std::optional<NemotronChunkSize> requestedChunkSize_;
    RecogniserMutex mutex_;
    std::stop_source loadStop_;
    std::atomic<std::int64_t> displayChunkMs_;

    NemotronStreamingConfig config_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    std::optional<Models> models_;
    std::optional<StreamState> state_;
    // The encoder writes the next channel and time caches into these, so a
    // chunk allocates no cache and a failed chunk leaves the current ones.
    Array spareChannel_;
    Array spareTime_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::int64_t processedChunks_ = 0;
    TranscriptCallback partialCallback_;
};

}  // namespace tessaro
