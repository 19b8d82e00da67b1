#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/BatchRecognizer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/FrameToken.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/AudioSampleSource.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaro {

// The chunked transcription of one recording longer than a model window:
// overlapping windows decoded on a pool of recognisers, merged at their seams,
// cleaned of seam duplicates and repaired where speech fell between windows.
// Positions are 16 kHz sample indices; frames are 1280 samples.
class ChunkProcessor {
public:
    using Vocabulary = BatchRecognizer::Vocabulary;
    using SpliceSafeIds = std::optional<std::unordered_set<std::int64_t>>;
    using CaseVariantIds = std::optional<std::unordered_map<std::int64_t, std::int64_t>>;
    // Called from the thread that runs process, with a fraction in [0, 1].
    using ProgressHandler = std::function<void(double)>;

    struct ChunkLayout {
        std::int64_t chunkSamples;
        std::int64_t strideSamples;
        std::int64_t melContextSamples;
        std::int64_t warmupPrefixSamples;
    };

    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };

    // The global frame extent of one decoded window.
    struct WindowFrames {
        std::int64_t decodeStart = 0;
        std::int64_t end = 0;
        bool operator==(const WindowFrames&) const = default;
    };

    struct SeamWindows {
        WindowFrames left;
        WindowFrames right;
    };

    // `overlapSeconds` must be finite and not negative (std::invalid_argument).
    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples, AppLogger logger,
                   double overlapSeconds, std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames);

    const AudioSampleSource& sampleSource() const { return *sampleSource_; }
    std::int64_t totalSamples() const { return totalSamples_; }
    const AppLogger& logger() const { return logger_; }
    double overlapSeconds() const { return overlapSeconds_; }
    std::int64_t melContextSamples() const { return melContextSamples_; }
    std::int64_t noMelWarmupPrefixFrames() const { return noMelWarmupPrefixFrames_; }

    // Window layout. The throwing operations pass on sample-source errors.
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::int64_t speechEndSamples() const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;

    // Transcribes the whole recording with `recognizer` as worker 0 and its
    // clones. Any read, decode or cancellation error ends the call with that
    // error once every window task has stopped; nothing partial is returned.
    ASRResult process(BatchRecognizer& recognizer, std::chrono::steady_clock::time_point startTime,
                      const ProgressHandler& progressHandler, std::optional<Language> language,
                      std::stop_token stop = {}) const;

    // Window merging.
    std::vector<FrameToken> mergeChunks(const std::vector<FrameToken>& earlier, const std::vector<FrameToken>& later,
                                        const SpliceSafeIds& spliceSafeTokenIds, const CaseVariantIds& caseVariantIds,
                                        const std::optional<SeamWindows>& seam) const;
    static SpliceSafeIds spliceSafeTokenIds(const Vocabulary& vocabulary);
    static bool isSpliceSafePiece(std::string_view piece);
    // A non-empty piece of punctuation and symbol characters only.
    static bool isPunctuationOrSymbolPiece(std::string_view piece);
    static CaseVariantIds caseVariantCanonicalIds(const Vocabulary& vocabulary);
    static std::vector<FrameToken> enforceMonotonicTimestamps(std::vector<FrameToken> tokens);

    // Drops one of two neighbouring words that differ only in letter case.
    // With `seamFrames` (the later windows' first decoded frames) only words
    // starting within the overlap of a seam are compared.
    std::vector<FrameToken> collapseSeamWordDuplicates(
        const std::vector<FrameToken>& tokens, const Vocabulary& vocabulary,
        const std::optional<std::vector<std::int64_t>>& seamFrames = std::nullopt) const;

    // Seam-gap repair: 0.3 x the 75th-percentile block RMS (1280-sample
    // blocks, digital silence left out) limited to 0.0005 ... 0.008.
    float adaptiveSpeechRmsThreshold() const;
    // 0.08 s for every whole block from `from` to `to` louder than `threshold`.
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;
    // Decodes again, as windows of their own, stretches without tokens that
    // hold speech, and inserts the tokens found strictly inside them.
    std::vector<FrameToken> repairSeamGaps(std::vector<FrameToken> tokens, BatchRecognizer& recognizer,
                                           std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                           double minGapSeconds, float speechRmsThreshold,
                                           const SpliceSafeIds& spliceSafeTokenIds, const Vocabulary& vocabulary,
                                           std::optional<Language> language, std::stop_token stop = {}) const;

private:
    struct Pipeline;
    struct GapRepair;
    struct DualDecode;

    std::int64_t strideSamples(std::int64_t chunkSamples) const;
    bool shouldUseWarmupPrefix(std::int64_t position) const;
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;


    ASRResult processWithDualDecodeArbitration(BatchRecognizer& recognizer,
                                               const std::vector<BatchRecognizer*>& workers,
                                               std::int64_t decoderLayers, std::int64_t maxModelSamples,
                                               std::chrono::steady_clock::time_point startTime,
                                               const ProgressHandler& progressHandler,
                                               std::optional<Language> language, std::stop_token stop) const;

    // The window's tokens as FrameTokens; ASRError.processingFailed when the
    // token, timestamp and confidence lists differ in length.
    static std::vector<FrameToken> frameTokens(const BatchRecognizer::InferenceResult& result);
    ASRResult makeResult(BatchRecognizer& recognizer, const std::vector<FrameToken>& tokens,
                         double processingTime) const;

    std::shared_ptr<const AudioSampleSource> sampleSource_;
    std::int64_t totalSamples_;
    AppLogger logger_;
    double overlapSeconds_;
    std::int64_t melContextSamples_;
    std::int64_t noMelWarmupPrefixFrames_;
};

}  // namespace tessaro
