/*
 * Turns acoustic verdicts into evidence records and applied replacements.
 * `recordCandidateEvidence` stores each evaluated candidate with only finite scores and a checked
 * range of the base text. `wordIndices` maps a detection's time span onto transcript words,
 * falling back to the nearest word. `arbitratePendingReplacements` ranks the pending replacements
 * and greedily keeps those that do not overlap. `finalizeReplacements` writes the kept ones into
 * the modified words, joins the text, and then corrects each passed record's outcome to applied or
 * superseded.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro {
namespace {

using namespace rescorer_text;

// Non-finite values (NaN or infinity) become absent, so evidence records hold only finite numbers.
std::optional<float> finite(std::optional<float> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

std::optional<double> finite(double value) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

// Only a run of consecutive, ascending, non-negative indices yields a range. For example, {3,4,5}
// gives [3,6), while {3,5} or {-1,0} give the default range.
IndexRange wordRangeOf(const std::vector<int>& indices) {
    if (indices.empty() || indices.front() < 0) return {};
    const int first = indices.front();
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] != first + static_cast<int>(i)) return {};
    }
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(indices.back()) + 1};
}

// Requires an aligned byte range for every word in the span. The span runs from the first word's
// start to the last word's end, and is kept only if the base text there normalises the same as the
// candidate's phrase, so a misaligned range is dropped.
std::optional<Utf8Range> baseTextRangeOf(IndexRange words, const std::string& basePhrase,
                                         const CandidateEvidenceCollector& collector) {
    if (words.empty() || collector.baseWordUTF8Ranges.size() < words.upperBound) return std::nullopt;
    for (std::size_t i = words.lowerBound; i < words.upperBound; ++i) {
        if (!collector.baseWordUTF8Ranges[i]) return std::nullopt;
    }
    const Utf8Range range{collector.baseWordUTF8Ranges[words.lowerBound]->lowerBound,
                          collector.baseWordUTF8Ranges[words.upperBound - 1]->upperBound};
    const auto text = VocabularyRescorer::substring(collector.baseText, range);
    if (!text) return std::nullopt;
    if (VocabularyRescorer::normalizeForSimilarity(*text) != VocabularyRescorer::normalizeForSimilarity(basePhrase)) {
        return std::nullopt;
    }
    return range;
}

// This is the outcome before arbitration. `reconcileLegacyOutcomes` later revises every
// comparison-passed record to applied or supersededByOverlap.
LegacyApplicationOutcome outcomeOf(const CTCMatchResult& result) {
    if (!result.comparisonWasPerformed) return LegacyApplicationOutcome::unavailableEvidence;
    return result.shouldReplace ? LegacyApplicationOutcome::applied : LegacyApplicationOutcome::rejectedByComparison;
}

// Similarities a clear step apart rank by the step, closer ones by the rules below.
long bucketOf(float similarity) { return std::lround(similarity / 0.05f); }

// A higher bucket ranks first. Within a bucket, the shorter span ranks first, then the higher raw
// similarity.
bool ranksBefore(const PendingReplacement& a, const PendingReplacement& b) {
    const long bucketA = bucketOf(a.similarity);
    const long bucketB = bucketOf(b.similarity);
    if (bucketA != bucketB) return bucketA > bucketB;
    if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
    return a.similarity > b.similarity;
}

}  // namespace

// Measures distance from each word's midpoint. On a tie the earlier word is kept, and an empty
// list gives nothing.
std::optional<VocabularyRescorer::NearestWord> VocabularyRescorer::nearestWord(
    const std::vector<WordTiming>& wordTimings, double center) {
    std::optional<NearestWord> nearest;
    for (std::size_t index = 0; index < wordTimings.size(); ++index) {
        const double midpoint = (wordTimings[index].startTime + wordTimings[index].endTime) * 0.5;
        const double delta = std::fabs(midpoint - center);
        if (!nearest || delta < nearest->delta) nearest = NearestWord{index, delta};
    }
    return nearest;
}

std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start,
                                                 double end, double fallbackRadius) const {
    // An empty, inverted or NaN span matches no word.
    if (wordTimings.empty() || !(start < end)) return {};
    std::vector<int> indices;
    for (std::size_t index = 0; index < wordTimings.size(); ++index) {
        const auto& word = wordTimings[index];
        if (word.endTime < start) continue;
        if (word.startTime > end) break;
        // A word that falls between overlapping words ends the run, so the returned indices are
        // always consecutive.
        if (!indices.empty() && indices.back() + 1 != static_cast<int>(index)) break;
        indices.push_back(static_cast<int>(index));
    }
    if (!indices.empty()) return indices;
    const auto nearest = nearestWord(wordTimings, (start + end) * 0.5);
    if (!nearest) return {};
    const std::string span = twoDecimals(start) + "–" + twoDecimals(end) + "s overlaps no word; ";
    const std::string word = lengthOnly(wordTimings[nearest->index].word);
    if (nearest->delta <= fallbackRadius) {
        debug("  [SPOTTER-RESCUE] detection " + span + "using nearest '" + word + "' (" + twoDecimals(nearest->delta) +
              "s away)");
        return {static_cast<int>(nearest->index)};
    }
    debug("  [SPOTTER-RESCUE] detection " + span + "nearest '" + word + "' is " + twoDecimals(nearest->delta) +
          "s away (> " + twoDecimals(fallbackRadius) + "s), skipped");
    return {};
}

// Merges the token ranges of consecutive words only when each range starts where the previous one
// ended. `buildWordTimings` ends each range at the next word's first token, so adjacent words with
// ranges abut. Any word without a range, or any gap in the indices, gives nothing.
std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<int>& indices,
                                                         const std::vector<WordTiming>& wordTimings) {
    if (indices.empty()) return std::nullopt;
    const auto inside = [&](int index) { return index >= 0 && static_cast<std::size_t>(index) < wordTimings.size(); };
    if (!std::all_of(indices.begin(), indices.end(), inside)) return std::nullopt;
    auto range = wordTimings[static_cast<std::size_t>(indices.front())].tokenRange;
    if (!range) return std::nullopt;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        if (indices[i] != indices[i - 1] + 1) return std::nullopt;
        const auto& next = wordTimings[static_cast<std::size_t>(indices[i])].tokenRange;
        if (!next || next->lowerBound != range->upperBound) return std::nullopt;
        range->upperBound = next->upperBound;
    }
    return range;
}

// The ID is the record's position in the collector, so IDs are dense from 0 in call order. Without
// a collector no record is made and no ID is returned, so `reconcileLegacyOutcomes` has nothing to
// match.
std::optional<int> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence) {
    if (!candidateEvidence) return std::nullopt;
    auto& collector = *candidateEvidence;
    const int candidateID = static_cast<int>(collector.candidates.size());
    const auto vocabularyScore = finite(result.rawVocabularyCTCScore);
    const auto originalScore = finite(result.rawOriginalCTCScore);
    const auto boost = finite(result.effectiveBoost);
    const IndexRange words = wordRangeOf(candidate.spanIndices);
    // A candidate passes only when a comparison actually ran and favoured the replacement.
    const bool passed = result.comparisonWasPerformed && result.shouldReplace;
    const bool allScores = vocabularyScore && originalScore && boost;
    collector.candidates.push_back({
        candidateID,
        candidate.origin,
        candidate.originalPhrase,
        candidate.vocabTerm,
        candidate.matchedAlias,
        candidate.similarity,
        vocabularyScore,
        originalScore,
        boost,
        words,
        candidate.tokenRange,
        baseTextRangeOf(words, candidate.originalPhrase, collector),
        finite(candidate.spanStartTime),
        finite(candidate.spanEndTime),
        passed,
        outcomeOf(result),
        allScores ? result.reason
                  : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed),
    });
    return candidateID;
}

// Ranks with `stable_sort`, so ties keep submission order. Words in `occupiedIndices`, such as
// those already replaced, block a span just as accepted spans do. The input is copied, leaving the
// caller's list unchanged.
ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<int>& occupiedIndices) {
    std::vector<PendingReplacement> ranked = pending;
    std::stable_sort(ranked.begin(), ranked.end(), ranksBefore);
    std::set<int> occupied = occupiedIndices;
    ReplacementArbitration arbitration;
    for (auto& replacement : ranked) {
        const auto& indices = replacement.candidate.spanIndices;
        const bool overlaps =
            std::any_of(indices.begin(), indices.end(), [&](int index) { return occupied.contains(index); });
        if (overlaps) continue;
        occupied.insert(indices.begin(), indices.end());
        arbitration.accepted.push_back(std::move(replacement));
    }
    return arbitration;
}

RescoreOutput VocabularyRescorer::finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                                       std::vector<ModifiedWord>& modifiedWords,
                                                       std::set<int>& replacedIndices,
                                                       std::vector<RescoringResult>& replacements,
                                                       CandidateEvidenceCollector* candidateEvidence) const {
    // Arbitration runs against the words already replaced, so a second call cannot overwrite them.
    const auto arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<int> appliedIDs;
    for (const auto& accepted : arbitration.accepted) {
        const auto& indices = accepted.candidate.spanIndices;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const auto index = static_cast<std::size_t>(indices[i]);
            // The span's first word takes the replacement and the rest are blanked, so the join
            // below drops them. Indices past the end of `modifiedWords` are still marked as
            // replaced.
            if (index < modifiedWords.size()) modifiedWords[index].word = i == 0 ? accepted.result.replacement : "";
            replacedIndices.insert(indices[i]);
        }
        replacements.push_back({accepted.candidate.originalPhrase, accepted.result.originalScore,
                                accepted.result.replacement, accepted.result.boostedVocabScore, true,
                                accepted.result.reason});
        if (accepted.candidateID) appliedIDs.insert(*accepted.candidateID);
    }
    // Runs only after all accepted replacements have been collected, so every passed record that
    // was not accepted is marked superseded.
    if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, appliedIDs);
    // Joins the non-empty words with single spaces, so the output spacing comes only from the word
    // list.
    std::string text;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word.word;
    }
    // The guard avoids building these strings when debug output is off.
    if (debugMode_) {
        debug("Final: " + lengthOnly(text));
        debug("Replacements: " + std::to_string(replacements.size()));
        debug("===========================================");
    }
    return RescoreOutput(std::move(text), replacements);
}

// Only comparison-passed records change. The accepted ones become applied, and those blocked by an
// overlapping or already replaced span become supersededByOverlap. Failed or unavailable records
// keep the outcome `outcomeOf` gave them.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int>& appliedCandidateIDs) {
    for (auto& record : candidates) {
        if (!record.comparisonPassed) continue;
        record.legacyOutcome = appliedCandidateIDs.contains(record.candidateID)
                                   ? LegacyApplicationOutcome::applied
                                   : LegacyApplicationOutcome::supersededByOverlap;
    }
}

}  // namespace tessaro
