#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/TokenLanguageFilter.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaro {

// What the chunked decoding needs of a batch recogniser (AsrManager
// implements it). The chunked pipeline calls a recogniser from its worker
// threads while the caller's own operation that started the pipeline is still
// running, so an implementation that serialises its operations must not hold
// that lock across the pipeline.
class BatchRecognizer {
public:
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;

    // One model window and how the decoder reads it.
    struct WindowInference {
        std::span<const float> samples;  // usually zero-padded to 240,000
        std::optional<std::int64_t> originalLength;
        std::optional<std::int64_t> actualAudioFrames;
        std::int64_t contextFrameAdjustment = 0;
        bool isLastChunk = false;
        std::int64_t globalFrameOffset = 0;
        std::optional<Language> language;
        std::optional<std::int64_t> emitTokensAfterGlobalFrame;
        std::optional<std::int64_t> initialTimeIndexOverride;
    };

    struct InferenceResult {
        TdtHypothesis hypothesis;  // timestamps are global encoder frames
        std::int64_t encoderSequenceLength = 0;
    };

    virtual ~BatchRecognizer() = default;

    virtual ASRConfig config() const = 0;
    // The loaded model set's version; absent without a model set.
    virtual std::optional<AsrModelVersion> modelVersion() const = 0;
    virtual Vocabulary vocabulary() const = 0;
    virtual const AppLogger& logger() const = 0;
    // Whether model windows carry mel-frame context.
    virtual bool melChunkContext() const = 0;

    // Preprocessor, encoder and greedy decoder on one window; `decoderState`
    // is updated in place. Model and decoder errors are thrown.
    virtual InferenceResult runInference(const WindowInference& window, InferenceLengthPolicy lengthPolicy,
                                         TdtDecoderState& decoderState, std::stop_token stop) = 0;

    // runInference with the actual lengths; for a v3-family set, an empty
    // decode of audible speech is decoded again from a snapshot of the
    // incoming state under each recovery policy until one is credible.
    virtual InferenceResult executeMLInferenceWithTimings(const WindowInference& window,
                                                          TdtDecoderState& decoderState, std::stop_token stop);

    // A recogniser of the same settings sharing this one's loaded models;
    // null without a model set.
    virtual std::shared_ptr<BatchRecognizer> makeWorkerClone() = 0;

    virtual std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) = 0;
    virtual std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                       const std::vector<std::int64_t>& timestamps,
                                                       const std::vector<float>& confidences,
                                                       const std::vector<std::int64_t>& tokenDurations) = 0;
    virtual float calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) = 0;

    // encoderFull; preprocessorFull; trimmedTail; encoderFull+trimmedTail;
    // preprocessorFull+trimmedTail.
    static const std::array<InferenceLengthPolicy, 5>& emptyDecodeRecoveryPolicies();
    // At least 32,000 of the first min(count, actualLength) samples, with a
    // finite root mean square of at least 0.003.
    static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
    // More than one token and a mean token confidence of at least 0.7.
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
};

}  // namespace tessaro
