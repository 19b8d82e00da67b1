#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "engine/ASR/Parakeet/Streaming/RecogniserMutex.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaro {

struct CtcModels;
struct CustomVocabularyContext;
class VocabularyBoostingSession;

// Live transcription with the Parakeet Unified model: windows of left
// context, new chunk and look-ahead are encoded one after another and only
// frames not decoded before are decoded, by one continuous RNN-T decoder.
// With a custom vocabulary, decoded tokens wait until 15 s of audio have
// gathered (or the stream finishes), then a segment ending before a word
// start is rescored on its own audio before it joins the committed text.
//
// Operations hold the recogniser's lock for their whole run, predictions
// included; loading runs outside it so that cleanup cancels a load.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision);
    ~StreamingUnifiedAsrManager() override;

    platform::ml::MLModelConfiguration mlConfiguration();
    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }

    // "Parakeet Unified 0.6B (<latency>ms)".
    std::string displayName() const override;

    void loadModelsFrom(const std::filesystem::path& folder);
    // Fetches the geometry's files into `to` (default: the models directory)
    // + "parakeet-unified-en-0.6b" and loads them. A cleanup while it runs
    // makes it throw CancellationError and install nothing.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                    const ProgressHandler& progressHandler = nullptr);
    void loadModels() override { loadModels(std::nullopt); }

    // A session that cannot be made throws and keeps the earlier one. Text
    // decoded so far is committed unrescored.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    void appendAudio(const platform::audio::PcmBuffer& buffer) override;
    void processBufferedAudio() override;
    // Decodes the held-back frames and the tail; the stream then stays
    // closed until reset, and nothing is cleared.
    std::string finish() override;
    std::string getPartialTranscript() override;
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;

    // The cut of a segment to rescore: before the last word start (not the
    // first timing), everything with `force`; none otherwise.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
    // Timings from `segmentStartSeconds` on, made relative to it.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                        double segmentStartSeconds);

    // Pending vocabulary audio without a word-start cut is cut as at the end after this long.
    static constexpr double vocabForcedCutSeconds = 60.0;

private:
    struct Installed;

    void install(Installed models, std::stop_token stop);
    std::stop_token loadToken();
    void resetLocked();
    void runWindows(bool isFinal);
    // Whether the window emitted tokens.
    bool processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
    std::vector<UnifiedRnntDecoder::Emission> encodeAndDecode(const UnifiedStreamingWindower::WindowPlan& plan);
    void appendTimings(const std::vector<UnifiedRnntDecoder::Emission>& emissions);
    std::string currentTranscript() const;
    void maybeRescoreSegment(bool force);
    void trimSamples();
    void dropVocabAudio(std::int64_t count);

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    RecogniserMutex mutex_;
    std::stop_source loadStop_;

    std::shared_ptr<const platform::ml::MLModel> encoder_;
    std::shared_ptr<const platform::ml::MLModel> decoder_;
    std::shared_ptr<const platform::ml::MLModel> jointDecision_;
    std::optional<UnifiedMelExtractor> swiftMel_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    TranscriptCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
    platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace tessaro
