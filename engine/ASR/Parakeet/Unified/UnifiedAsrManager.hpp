#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/FrameToken.hpp"
#include "engine/ASR/Parakeet/Streaming/RecogniserMutex.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

struct CtcModels;
struct CustomVocabularyContext;
class VocabularyBoostingSession;

// Whole recordings with the Parakeet Unified offline export: 15 s windows
// overlapping by 2 s, each decoded from the blank state, merged at their
// seams. As a streaming recogniser it buffers everything and transcribes at
// finish; audio appended meanwhile waits and belongs to the next utterance.
class UnifiedAsrManager final : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;

    platform::ml::MLModelConfiguration mlConfiguration();
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    const UnifiedBatchLayout& layout() const { return layout_; }

    // "Parakeet Unified 0.6B (offline 15s batch)".
    std::string displayName() const override;

    void loadModelsFrom(const std::filesystem::path& folder);
    // Fetches the offline set ("offline" or "offline-fp16") into `to`
    // (default: the models directory) + "parakeet-unified-en-0.6b" and loads
    // it; a cleanup while it runs makes it throw CancellationError.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                    const ProgressHandler& progressHandler = nullptr);
    void loadModels() override { loadModels(std::nullopt); }

    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    std::string transcribe(std::span<const float> samples);
    std::string transcribe(const platform::audio::PcmBuffer& buffer);
    TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);

    // Timings of merged tokens: each ends where the next starts, the last no
    // later than `clipDuration` (nor before its own start).
    static std::vector<TokenTiming> tokenTimings(const std::vector<FrameToken>& merged, double secondsPerFrame,
                                                 const TokenVocabulary& vocabulary,
                                                 std::optional<double> clipDuration);

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    // Does nothing: the recording is transcribed at finish.
    void processBufferedAudio() override {}
    std::string finish() override;
    std::string getPartialTranscript() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;

private:
    struct Installed;

    void install(Installed installed, std::stop_token stop);
    std::stop_token loadToken();
    void resetLocked();
    std::string transcribeLocked(std::span<const float> samples);
    std::vector<FrameToken> decodedTokens(std::span<const float> samples, const Tokenizer& tokenizer);
    std::vector<FrameToken> transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                             std::int64_t chunkEnd);
    std::vector<TokenTiming> timingsOf(const std::vector<FrameToken>& merged, std::size_t sampleCount) const;
    std::string rescoreIfConfigured(const std::string& text, const std::vector<FrameToken>& merged,
                                    std::span<const float> samples) const;
    std::string textOf(const std::vector<FrameToken>& merged) const;

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    RecogniserMutex mutex_;
    std::stop_source loadStop_;

    std::shared_ptr<const platform::ml::MLModel> encoder_;
    std::shared_ptr<const platform::ml::MLModel> decoder_;
    std::shared_ptr<const platform::ml::MLModel> jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<UnifiedMelExtractor> swiftMel_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    TranscriptCallback partialCallback_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace tessaro
