#pragma once

#include "engine/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "engine/ASR/Parakeet/Streaming/RecogniserMutex.hpp"
#include "engine/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/Shared/StoredDefaults.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tessaro {

// Live transcription with the Parakeet end-of-utterance 120M model: a
// cache-aware streaming encoder fed one fixed chunk at a time, the greedy
// RNN-T decoder, and end-of-utterance events confirmed once no token has come
// for a debounce time of audio after the model signalled one.
//
// Operations hold the recogniser's lock for their whole run, models
// included; loading runs outside it so that cleanup cancels a load.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    explicit StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                    std::int64_t eouDebounceMs = StoredDefaults::StreamingEouAsrManager::eouDebounceMs,
                                    bool debugFeatures = false);

    // "Parakeet EOU 120M (<chunk ms>ms)".
    std::string displayName() const override;
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }
    bool eouDetected();
    platform::ml::MLModelConfiguration configuration();
    std::int64_t eouDebounceMs();
    // Takes effect from the next chunk.
    void setEouDebounceMs(std::int64_t milliseconds);

    void setEouCallback(TranscriptCallback callback);
    void setPartialCallback(TranscriptCallback callback);
    void setPartialTranscriptCallback(TranscriptCallback callback) override { setPartialCallback(std::move(callback)); }

    std::vector<std::int64_t> getTokenTimestampsMs() override;
    std::vector<std::string> getRawTokenStrings() override;
    std::vector<std::int64_t> getEouTimestampsMs() override;
    std::string getPartialTranscript() override;

    // Brings the chunk size's files into `to` (default: the models directory +
    // "parakeet-eou-streaming") + the repository's folder, and loads them,
    // purging and fetching once more when the first load fails. A cleanup
    // while it runs makes it throw CancellationError and install nothing.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                    const ProgressHandler& progressHandler = nullptr);
    void loadModels() override { loadModels(std::nullopt); }
    // Loads an already present model folder.
    void loadModelsFrom(const std::filesystem::path& folder);

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    void processBufferedAudio() override;
    // Appends and processes; the text is always empty.
    std::string process(const platform::audio::PcmBuffer& audioBuffer);
    // Decodes the whole chunks buffered, then the zero-padded tail, and
    // returns the text since the last finish or reset.
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    // Buffers trunc(seconds x 16000) zero samples; a negative, non-finite or
    // too large duration throws std::invalid_argument.
    void injectSilence(double seconds);
    // Writes the features fed to the encoder so far as JSON.
    void saveDebugFeatures(const std::filesystem::path& file);

private:
    struct LoadedModels;
    struct EncoderState {
        std::shared_ptr<platform::ml::MLMultiArray> preCache;
        std::shared_ptr<platform::ml::MLMultiArray> cacheLastChannel;
        std::shared_ptr<platform::ml::MLMultiArray> cacheLastTime;
        std::shared_ptr<platform::ml::MLMultiArray> cacheLastChannelLen;
    };
    using StateTensor = std::shared_ptr<platform::ml::MLMultiArray> EncoderState::*;
    static const std::array<std::pair<std::string, StateTensor>, 4>& stateOutputs();
    // Callbacks a chunk owes, run once its state is committed.
    struct Notifications {
        bool partial = false;
        bool endOfUtterance = false;
    };

    LoadedModels loadFolder(const std::filesystem::path& folder, const platform::ml::MLModelConfiguration& configuration,
                            std::stop_token stop) const;
    void install(LoadedModels models, std::stop_token stop);
    std::stop_token loadToken();
    EncoderState zeroEncoderState() const;
    // Zero tensors for the outputs the encoder declares exactly as the state
    // tensors they replace; none for the others.
    static EncoderState spareFor(const platform::ml::MLModel& encoder, const EncoderState& like);
    void resetLocked();
    void processBufferedLocked();
    Notifications processChunkAndDecode(std::span<const float> chunk);
    EncoderState encode(std::span<const float> chunk, std::shared_ptr<platform::ml::MLMultiArray>& encoded);
    void accumulate(const DecodeResult& decoded);
    bool debounce(const DecodeResult& decoded);
    void notify(const Notifications& notifications);
    std::string transcript() const;

    const AppLogger logger_;
    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    const AudioConverter audioConverter_;
    const NemotronMelExtractor melProcessor_;
    RecogniserMutex mutex_;
    std::stop_source loadStop_;

    std::int64_t processedChunks_ = 0;
    std::shared_ptr<const platform::ml::MLModel> streamingEncoder_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TranscriptCallback eouCallback_;
    TranscriptCallback partialCallback_;
    std::int64_t eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    platform::ml::MLModelConfiguration configuration_;
    std::vector<float> debugFeatureBuffer_;
    std::optional<EncoderState> encoderState_;
    // The encoder writes the next state into these, so a chunk allocates no
    // state and a failed chunk leaves the current tensors untouched.
    EncoderState spareState_;
};

}  // namespace tessaro
