#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbInference.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <optional>
#include <span>
#include <vector>

namespace tessaro {

// Where in 16 kHz audio the vocabulary's terms were spoken: CTC log-probabilities
// from the model pair, then the word-spotting programme once per term. The
// matrix comes back with the detections so callers can search it again without
// running the models. Immutable; any number of calls may run at once.
class CtcKeywordSpotter {
public:
    static constexpr std::int64_t sampleRate = CtcLogProbInference::sampleRate;
    static constexpr std::int64_t maxModelSamples = CtcLogProbInference::maxModelSamples;
    static constexpr std::int64_t chunkOverlapSamples = CtcLogProbInference::chunkOverlapSamples;
    static constexpr float temperature = StoredDefaults::CtcKeywordSpotter::temperature;
    static constexpr float blankBias = 0.0f;

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score;  // mean log-probability per non-wildcard token; 0 is a perfect fit
        int totalFrames;
        int startFrame;  // inclusive
        int endFrame;    // exclusive
        double startTime;
        double endTime;
        bool operator==(const KeywordDetection&) const = default;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        CtcFrames logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
    };

    using CtcLogProbResult = tessaro::CtcLogProbResult;

    struct ConstrainedScore {
        float score;
        int startFrame;
        int endFrame;
        bool operator==(const ConstrainedScore&) const = default;
    };

    // `blankId`: the class after the last vocabulary token.
    CtcKeywordSpotter(CtcModels models, int blankId);

    // A copy that writes its diagnostics at debug level.
    CtcKeywordSpotter withDebugMode(bool on) const;

    int blankId() const { return blankId_; }
    bool debugMode() const { return debugMode_; }
    const CtcModels& models() const { return models_; }

    // Runs the models; their failures and ASRError::processingFailed pass through.
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The result carries `logProbs`; move the matrix in to avoid a copy.
    SpotKeywordsResult spotKeywordsFromLogProbs(CtcFrames logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The best end of `keywordTokens` within rows [searchStartFrame, searchEndFrame),
    // with absolute frame indices.
    ConstrainedScore ctcWordSpotConstrained(const CtcFrames& logProbs, const std::vector<int>& keywordTokens,
                                            int searchStartFrame, int searchEndFrame) const;

    static CtcFrames applyLogSoftmax(const CtcFrames& rawLogits, int blankId, float temperature, float blankBias);

private:
    std::vector<KeywordDetection> spotTerms(const CtcFrames& logProbs, double frameDuration,
                                            const CustomVocabularyContext& customVocabulary,
                                            std::optional<float> minScore) const;

    AppLogger logger_;
    CtcModels models_;
    int blankId_;
    bool debugMode_ = false;
};

}  // namespace tessaro
