#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaro {

struct TokenTiming;

// What a recogniser holds while a custom vocabulary is configured: the terms
// with CTC ids, a keyword spotter over the CTC models and a rescorer that
// corrects finished transcripts toward the terms. Immutable after creation.
class VocabularyBoostingSession {
public:
    // Terms without CTC ids are encoded with the tokenizer of the variant's
    // default model folder; its errors and the rescorer's are thrown.
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    // Every term has non-empty CTC ids.
    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const CtcKeywordSpotter& spotter() const { return rescorer_.spotter(); }

    // The rescorer configuration of the unified recognisers, read once per process.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    // Whether `rescore` could change the transcript, judged by text alone.
    bool hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokenTimings) const;

    // Runs the CTC model once over the audio (16 kHz mono). Nothing when there
    // is nothing to do or anything fails (logged); the caller keeps its text.
    std::optional<RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                         std::span<const float> audioSamples) const noexcept;

    // Each heard term once, in order of its first detection, spelled as first detected.
    static std::vector<std::string> detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections);

private:
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              const std::optional<VocabularyRescorer::Config>& config,
                              std::shared_ptr<const CtcTokenizer> tokenizer);
    CustomVocabularyContext withCtcTokens(const CustomVocabularyContext& vocabulary, const CtcTokenizer& tokenizer) const;
    std::optional<RescoreOutput> rescoreOrThrow(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                                                std::span<const float> audioSamples) const;
    float minSimilarity() const;

    AppLogger logger_;
    CustomVocabularyContext vocabulary_;
    VocabularyRescorer rescorer_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
};

}  // namespace tessaro
