#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/BatchRecognizer.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "engine/Shared/ProgressEmitter.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::audio {
class PcmBuffer;
}

namespace tessaro {

// The batch Parakeet TDT recogniser: turns a recording (file, buffer or
// 16 kHz mono samples) into an ASRResult with one loaded model set. Its
// transcriptions run one at a time; the window operations the chunked
// pipeline calls (and the model installation) do not wait for them, so a
// pipeline that uses this recogniser as worker 0 cannot deadlock.
class AsrManager final : public BatchRecognizer {
public:
    struct FrameAlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength = 0;
    };

    // One sliding window's decode; frames count from the window's start.
    struct ChunkTranscription {
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> timestamps;
        std::vector<float> confidences;
        std::int64_t encoderSequenceLength = 0;
        std::int64_t droppedPreviousTokens = 0;  // the caller removes these from its end
    };

    struct DuplicateRemoval {
        std::vector<std::int64_t> deduped;
        std::int64_t removedCount = 0;
        bool operator==(const DuplicateRemoval&) const = default;
    };

    struct SeamReconciliation {
        std::int64_t droppedPrevious = 0;
        std::int64_t droppedCurrent = 0;
        bool operator==(const SeamReconciliation&) const = default;
    };

    struct WordAt {
        std::string core;
        std::int64_t frame = 0;
        bool operator==(const WordAt&) const = default;
    };

    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // ----- The recogniser object

    // Installs (replaces) the model set; never fails.
    void loadModels(const AsrModels& models);
    bool isAvailable() const;
    std::int64_t decoderLayerCount() const;
    bool melChunkContext() const override;
    std::optional<AsrModelVersion> modelVersion() const override;
    std::int64_t parallelChunkConcurrency() const { return config_.parallelChunkConcurrency(); }
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration(); }
    bool seamGapRepair() const { return config_.seamGapRepair(); }
    bool seamTimingRealignment() const { return config_.seamTimingRealignment(); }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds(); }
    // The open progress stream of long transcriptions, opened first when none is.
    std::shared_ptr<ProgressStream> transcriptionProgressStream();
    // Empties the process-wide array pool in the background; nothing else changes.
    void reset();
    // Uninstalls the models; the vocabulary and punctuation ids stay.
    void cleanup();

    ASRConfig config() const override { return config_; }
    Vocabulary vocabulary() const override;
    const AppLogger& logger() const override { return logger_; }
    std::shared_ptr<BatchRecognizer> makeWorkerClone() override;
    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) override;

    // ----- One window (preprocessor, encoder, greedy decoder)

    // "audio_signal" from the shared array pool and "audio_length".
    std::shared_ptr<platform::ml::MLFeatureProvider> preparePreprocessorInput(
        std::span<const float> samples, std::optional<std::int64_t> actualLength = std::nullopt);
    InferenceResult runInference(const WindowInference& window, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState, std::stop_token stop = {}) override;
    // The encoder's declared inputs, from the preprocessor's output or else its input.
    static std::shared_ptr<const platform::ml::MLFeatureProvider> prepareEncoderInput(
        const platform::ml::MLModel& encoder, const std::shared_ptr<const platform::ml::MLFeatureProvider>& output,
        const platform::ml::MLFeatureProvider& originalInput);
    // "mel_length" replaced by the number of mel frames "mel" holds.
    static std::shared_ptr<const platform::ml::MLFeatureProvider> declaringFullMelLength(
        const std::shared_ptr<const platform::ml::MLFeatureProvider>& provider);
    // Pads short audio up to whole encoder frames (at most 187 of them).
    static FrameAlignedAudio frameAlignedAudio(std::vector<float> samples, bool allowAlignment);

    // ----- Samples with a caller-held decoder state

    ASRResult transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ChunkTranscription transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState,
                                       const std::vector<std::int64_t>& previousTokens,
                                       const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                                       std::int64_t globalFrameOffset, bool isLastChunk,
                                       std::optional<Language> language = std::nullopt, std::stop_token stop = {});

    // ----- Entry points

    ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ASRResult transcribe(const platform::audio::PcmBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    ASRResult transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    // Long files through a memory-mapped temporary file; the state is not used.
    ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt, std::stop_token stop = {});

    // ----- Token timings, confidence and seam duplicates

    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                const std::vector<std::int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<std::int64_t>& tokenDurations) override;
    float calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                              const std::vector<float>& tokenConfidences) override;
    DuplicateRemoval removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                  const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
                                                  const std::optional<std::vector<std::int64_t>>& previousTimestamps,
                                                  const std::optional<std::vector<std::int64_t>>& currentTimestamps,
                                                  std::int64_t frameTolerance,
                                                  const std::optional<std::set<std::int64_t>>& punctuationTokens) const;

    // ----- Word pieces and the seam of two sliding windows

    static SeamReconciliation reconcileFinalWindowSeam(
        const std::vector<std::int64_t>& previousTokens, const std::vector<std::int64_t>& previousTimestamps,
        std::int64_t trailingWordStart, const std::vector<std::int64_t>& currentTokens,
        const std::vector<std::int64_t>& currentTimestamps, const std::vector<std::string>& currentPieces,
        const std::vector<std::string>& previousPieces, const std::vector<std::string>& suppressedPieces,
        const std::vector<std::int64_t>& suppressedTimestamps, std::int64_t jitterFrames, std::int64_t frameTolerance);
    static std::optional<std::size_t> trailingWordStartIndex(const std::vector<std::string>& pieces);
    static bool isPunctuationPiece(std::string_view piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, std::size_t index);
    static std::size_t wordExtent(const std::vector<std::string>& pieces, std::size_t start);
    static std::vector<WordAt> words(const std::vector<std::string>& pieces,
                                     const std::vector<std::int64_t>& timestamps, std::size_t limit);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    static std::string wordCore(std::span<const std::string> pieces);

private:
    // What loadModels installs, read as one snapshot.
    struct Installed {
        std::optional<AsrModels> models;
        std::shared_ptr<const Vocabulary> vocabulary;
        std::set<std::int64_t> punctuationTokenIds;
    };

    Installed installed() const;
    void install(const AsrModels& models);
    static bool isAvailable(const Installed& state);
    const platform::ml::MLPredictionOptions& predictionOptions();
    std::vector<std::string> pieces(const std::vector<std::int64_t>& tokenIds) const;
    std::shared_ptr<const platform::ml::MLFeatureProvider> encode(
        const Installed& state, const std::shared_ptr<platform::ml::MLFeatureProvider>& input,
        InferenceLengthPolicy lengthPolicy, const std::stop_token& stop);
    TdtHypothesis decode(const Installed& state, const WindowInference& window, const platform::ml::MLFeatureProvider& encoded,
                         std::int64_t encoderSequenceLength, std::int64_t actualFrames, TdtDecoderState& decoderState,
                         std::stop_token stop) const;

    ASRResult transcribeSamples(std::vector<float> samples, TdtDecoderState& decoderState,
                                std::optional<Language> language, std::stop_token stop);
    ASRResult transcribeWithStateUnlocked(std::vector<float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop);
    ASRResult transcribeDiskBackedUnlocked(const std::filesystem::path& file, std::optional<Language> language,
                                           std::stop_token stop);
    // Runs `transcription`, with the progress session of a recording longer than one window.
    template <class Transcription>
    ASRResult withProgress(std::int64_t sampleCount, Transcription&& transcription);

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    const AudioConverter audioConverter_;
    const std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
    std::once_flag predictionOptionsOnce_;
    platform::ml::MLPredictionOptions predictionOptions_;

    mutable std::mutex stateMutex_;
    Installed state_;
    // Held by each transcription for its whole run.
    std::mutex operationMutex_;
};

}  // namespace tessaro
