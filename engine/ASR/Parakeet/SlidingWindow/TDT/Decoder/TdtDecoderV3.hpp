#pragma once

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/TokenLanguageFilter.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaro {

// The token-and-duration greedy decoder of one window. Made per window; one
// decoder and one state serve one decode at a time.
class TdtDecoderV3 {
public:
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;

    struct Window {
        std::shared_ptr<platform::ml::MLMultiArray> encoderOutput;  // [1, H, T] or [1, T, H], float32
        std::int64_t encoderSequenceLength = 0;
        std::int64_t actualAudioFrames = 0;
        std::shared_ptr<const platform::ml::MLModel> decoderModel;
        std::shared_ptr<const platform::ml::MLModel> jointModel;
        std::int64_t contextFrameAdjustment = 0;
        bool isLastChunk = false;
        std::int64_t globalFrameOffset = 0;
        std::optional<Language> language;
        const Vocabulary* vocabulary = nullptr;
        std::optional<std::set<std::int64_t>> punctuationTokenIds;  // absent: {7883, 7956, 8020}
        std::optional<std::int64_t> emitTokensAfterGlobalFrame;
        std::optional<std::int64_t> initialTimeIndexOverride;
    };

    static const std::set<std::int64_t>& englishBlocklistIds();

    explicit TdtDecoderV3(ASRConfig config);

    // Decodes the window, updating `decoderState` in place for the next one.
    // Failures are thrown (ASRError.processingFailed texts, model errors and
    // CancellationError unchanged); nothing is logged.
    TdtHypothesis decodeWithTimings(const Window& window, TdtDecoderState& decoderState, std::stop_token stop = {});

    // For French: replaces a blocklisted English token by the best Latin,
    // non-blocklisted top-K candidate, with its softmax share as confidence.
    static void applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<std::int64_t>& topKIds,
                                      const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                      std::int64_t blankId);

    const AppLogger& logger() const { return logger_; }
    const ASRConfig& config() const { return config_; }

private:
    class Run;

    AppLogger logger_;
    ASRConfig config_;
    TdtModelInference modelInference_;
};

}  // namespace tessaro
