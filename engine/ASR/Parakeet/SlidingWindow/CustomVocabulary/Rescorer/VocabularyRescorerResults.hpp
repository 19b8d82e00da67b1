#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Half-open range of UTF-8 byte offsets.
struct Utf8Range {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    bool operator==(const Utf8Range&) const = default;
};

// Half-open range of list indices.
struct IndexRange {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;
    bool empty() const { return lowerBound >= upperBound; }
    bool operator==(const IndexRange&) const = default;
};

// Which path proposed a rescoring candidate.
enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
std::string_view rawValue(CandidateOrigin origin);
std::optional<CandidateOrigin> candidateOriginFromRawValue(std::string_view text);

// What became of a candidate.
enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
std::string_view rawValue(LegacyApplicationOutcome outcome);
std::optional<LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view text);

// The record of one evaluated candidate.
struct CandidateEvidence {
    int candidateID;
    CandidateOrigin origin;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    // Empty when the span's words are not consecutive.
    IndexRange wordRange;
    std::optional<IndexRange> tokenRange;
    std::optional<Utf8Range> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed;
    LegacyApplicationOutcome legacyOutcome;
    std::string reason;

    bool operator==(const CandidateEvidence&) const = default;
};

struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;  // in candidateID order

    bool operator==(const CandidateEvidenceOutput&) const = default;
};

// One applied replacement.
struct RescoringResult {
    std::string originalWord;
    float originalScore;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace;
    std::string reason;

    bool operator==(const RescoringResult&) const = default;
};

struct RescoreOutput {
    RescoreOutput(std::string text, std::vector<RescoringResult> replacements);

    std::string text;
    std::vector<RescoringResult> replacements;  // in application order
    bool wasModified;                            // replacements is not empty
    std::vector<std::string> detectedTerms;      // filled by callers

    bool operator==(const RescoreOutput&) const = default;
};

// One transcript word rebuilt from tokens.
struct RescorerWordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    // Indices into the token list, when the word's tokens are contiguous.
    std::optional<IndexRange> tokenRange;

    bool operator==(const RescorerWordTiming&) const = default;
};

// A span of transcript words that reads like a vocabulary term.
struct CTCMatchCandidate {
    CandidateOrigin origin;
    std::string originalPhrase;
    std::string vocabTerm;
    std::optional<std::string> matchedAlias;
    std::vector<int> vocabTokens;
    float similarity;
    int spanLength;
    std::vector<int> spanIndices;  // ascending and consecutive
    std::optional<IndexRange> tokenRange;
    double spanStartTime;
    double spanEndTime;

    bool operator==(const CTCMatchCandidate&) const = default;
};

// The acoustic verdict on a candidate.
struct CTCMatchResult {
    bool shouldReplace;
    bool comparisonWasPerformed;
    float originalScore;
    float boostedVocabScore;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;

    bool operator==(const CTCMatchResult&) const = default;
};

// A verified replacement waiting for arbitration.
struct PendingReplacement {
    std::optional<int> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity;

    bool operator==(const PendingReplacement&) const = default;
};

struct ReplacementArbitration {
    std::vector<PendingReplacement> accepted;  // in acceptance order
};

// The evidence of one evaluation, passed through the passes.
struct CandidateEvidenceCollector {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<std::optional<Utf8Range>> baseWordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;
};

}  // namespace tessaro
