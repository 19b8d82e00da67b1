#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerConfig.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerResults.hpp"
#include "engine/Shared/AppLogger.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaro {

class BKTree;
class CtcKeywordSpotter;
class CtcTokenizer;
struct TokenTiming;

// Whether a subword token starts a word ("▁" or a space in front).
bool isWordBoundary(std::string_view token);
std::string stripWordBoundaryPrefix(std::string_view token);

// Corrects a finished transcript toward a custom vocabulary: words that read
// like a term are replaced only when the CTC log-probabilities of the same
// audio favour the term. Immutable once made.
class VocabularyRescorer {
public:
    using Config = VocabularyRescorerConfig;
    using WordTiming = RescorerWordTiming;
    using LogProbs = std::vector<std::vector<float>>;

    // One word of the transcript as the final assembly rewrites it.
    struct ModifiedWord {
        std::string word;
        double startTime;
        double endTime;
    };

    struct StopwordDecision {
        bool shouldSkip;
        float adjustedMinSimilarity;
        bool operator==(const StopwordDecision&) const = default;
    };

    struct NearestWord {
        std::size_t index;
        double delta;
        bool operator==(const NearestWord&) const = default;
    };

    // Loads the CTC tokenizer from `ctcModelDirectory`, or from the default CTC
    // model folder; the tokenizer's errors are thrown unchanged.
    static VocabularyRescorer create(const CtcKeywordSpotter& spotter, CustomVocabularyContext vocabulary,
                                     Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);
    // Without a tokenizer no candidate can be compared, so none is applied.
    VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config);

    // The same rescorer writing (or not) its diagnostic lines.
    VocabularyRescorer withDebugMode(bool debugMode) const;

    const CtcKeywordSpotter& spotter() const { return *spotter_; }
    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const std::shared_ptr<const CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }
    bool debugMode() const { return debugMode_; }
    const std::unordered_set<std::string>& vocabularyNormalizedSet() const { return vocabularyNormalizedSet_; }
    bool useBKTree() const { return useBKTree_; }
    int bkTreeMaxDistance() const { return bkTreeMaxDistance_; }
    const BKTree* bkTree() const { return bkTree_.get(); }
    const Config& config() const { return config_; }

    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // Public entry points.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    bool hasCTCRescoringCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                   float minSimilarity) const;

    // The term-centric pass. With `candidateFound` (probe mode) it stops at the
    // first text candidate and evaluates nothing acoustically.
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence,
                                                       bool* candidateFound) const;
    // The word-centric pass, run instead when `useBKTree`: each transcript word,
    // alone or with the words after it, is matched against the vocabulary.
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence,
                                                       bool* candidateFound) const;

    // A term a transcript word may stand for, covering `spanLength` words from it.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity;
        int spanLength;
        bool operator==(const CandidateMatch&) const = default;
    };
    // Best first. From the BK-tree when there is one and `useBKTree`, else by a
    // scan of the terms; `searchFloor` only widens the tree search.
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity,
                                                          std::optional<float> searchFloor) const;

    // The acoustic verdict on one candidate.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm, float currentSimilarity,
                                float minSimilarity) const;
    StopwordDecision checkStopwordRules(std::string_view normalizedWord, int spanLength,
                                        const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                        float currentSimilarity) const;
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);
    static const std::unordered_set<std::string>& stopwords();
    static const std::unordered_set<std::string>& multiWordStopwords();

    // The passes' common end: spotter rescue, evidence, arbitration, assembly.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    std::vector<int> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                 double fallbackRadius) const;
    static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& wordTimings, double center);
    static std::optional<IndexRange> tokenRange(const std::vector<int>& indices,
                                                const std::vector<WordTiming>& wordTimings);
    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      CandidateEvidenceCollector* candidateEvidence);
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                               const std::set<int>& occupiedIndices);
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<int>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<int>& appliedCandidateIDs);

    // Text utilities.
    struct NormalizedForm {
        std::string normalized;
        int wordCount;
        std::optional<std::string> matchedAlias;
        bool operator==(const NormalizedForm&) const = default;
    };

    struct TermFormKey {
        std::string text;
        std::vector<std::string> aliases;
        bool operator==(const TermFormKey&) const = default;
    };
    struct TermFormKeyHash {
        std::size_t operator()(const TermFormKey& key) const;
    };
    using NormalizedFormCache = std::unordered_map<TermFormKey, std::vector<NormalizedForm>, TermFormKeyHash>;

    // 1 − edit distance / longer length over lower-cased user-perceived characters.
    static float stringSimilarity(std::string_view a, std::string_view b);
    static std::string normalizeForSimilarity(std::string_view text);
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);

    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    static NormalizedFormCache prepareNormalizedForms(const CustomVocabularyContext& vocabulary);
    static std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term,
                                                            const CustomVocabularyContext& vocabulary,
                                                            const NormalizedFormCache& cache);

    // The bytes of `text` in `range`, when both ends are character boundaries.
    static std::optional<std::string_view> substring(std::string_view text, Utf8Range range);
    // `character` is one user-perceived character.
    static bool isSafeLexicalBoundary(std::string_view character);
    // The word in `range` without its quotation marks and trailing sentence punctuation.
    static std::optional<Utf8Range> lexicalUTF8Range(Utf8Range range, std::string_view text);
    // One range per word when the words fit the text in exactly one way.
    static std::vector<std::optional<Utf8Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);

private:
    // What both passes need to evaluate a candidate, and the replacements they keep.
    struct CandidatePass {
        const std::vector<WordTiming>& wordTimings;
        const LogProbs& logProbs;
        double frameDuration;
        float cbw;
        double marginSeconds;
        CandidateEvidenceCollector* candidateEvidence;
        bool* candidateFound;
        std::vector<PendingReplacement> pending;
    };
    // True when probe mode found a candidate; otherwise the candidate is
    // evaluated, its evidence recorded and a replacement kept pending.
    bool submitCandidate(CandidatePass& pass, CTCMatchCandidate candidate, float similarity) const;
    // The similarity the normalised words of a span must reach to stand for
    // `vocabTerm`; nothing when the stopword rules skip the span.
    std::optional<float> spanThreshold(const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                       float similarity, float minSimilarity) const;

    struct PassState;
    struct TermState;
    struct SpanMatch;

    bool rescueRuns() const;
    std::optional<TermState> termState(PassState& pass, const CustomVocabularyTerm& term, float minSimilarity) const;
    // Each returns true when probe mode found a candidate.
    bool multiWordSubPass(PassState& pass, TermState& state) const;
    bool oneWordSubPass(PassState& pass, TermState& state) const;
    bool handleCandidate(PassState& pass, const TermState& state, CandidateOrigin origin, std::size_t start,
                         const SpanMatch& match) const;
    bool isOtherTerm(const std::string& normalized, const TermState& state) const;
    bool isTermLike(PassState& pass, TermState& state, std::size_t index) const;

    struct WordCentricCall;
    // The pass selected by `useBKTree`.
    RescoreOutput rescoreWithSelectedPass(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                                          const LogProbs& logProbs, double frameDuration, float cbw,
                                          double marginSeconds, float minSimilarity,
                                          CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const;
    // True when probe mode found a candidate.
    bool considerWordCentricMatch(WordCentricCall& call, std::size_t index, const CandidateMatch& match) const;

    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const {
        return buildNormalizedForms(term, vocabulary_, normalizedTermForms_);
    }
    void debug(const std::string& line) const;
    // Tests switch the word-centric pass on; nothing else does.
    friend struct VocabularyRescorerTestAccess;

    AppLogger logger_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    NormalizedFormCache normalizedTermForms_;
    std::unordered_set<std::string> vocabularyNormalizedSet_;
    // The word-centric pass and its BK-tree are off in every rescorer made here.
    bool useBKTree_ = false;
    std::shared_ptr<const BKTree> bkTree_;
    int bkTreeMaxDistance_;
    Config config_;
};

}  // namespace tessaro
