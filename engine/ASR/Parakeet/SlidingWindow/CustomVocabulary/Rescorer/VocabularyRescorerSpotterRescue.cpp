/*
 * Proposes replacement candidates anchored on keyword-spotter detections instead of on transcript
 * words. collectSpotterAnchoredCandidates runs the spotter over the whole log-prob matrix and
 * visits detections best score first. It maps each detection's time span to at most four
 * transcript words. It drops spans that already read as a vocabulary form, that consist only of
 * stopwords, or whose similarity falls below a floor. Survivors are scored acoustically with
 * evaluateCTCMatch. Every evaluated candidate is recorded as evidence, but only those whose
 * comparison passes are appended to pendingReplacements for later arbitration.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>

namespace tessaro {
namespace {

using namespace rescorer_text;

// Passed to the spotter as its minimum detection score.
constexpr float rescueMinScore = -10.0f;
// Passed to wordIndices as its fallback radius.
constexpr double rescueFallbackRadius = 0.5;
// Detections that map to more words than this are skipped.
constexpr std::size_t rescueLongestSpan = 4;

struct FormMatch {
    float similarity = 0;
    std::optional<std::string> alias;
};

// Keeps the form with the highest similarity. The comparison is strict, so on a tie the earlier
// form wins. If no form scores above 0, the result is similarity 0 with no alias.
FormMatch bestForm(const std::string& normalizedSpan, const std::vector<VocabularyRescorer::NormalizedForm>& forms) {
    FormMatch best;
    for (const auto& form : forms) {
        const float similarity = VocabularyRescorer::stringSimilarity(normalizedSpan, form.normalized);
        if (similarity <= best.similarity) continue;
        best = {similarity, form.matchedAlias};
    }
    return best;
}

}  // namespace

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs, double frameDuration, float cbw,
    double marginSeconds, const std::unordered_set<std::string>& vocabularyNormalizedSet,
    std::vector<PendingReplacement>& pendingReplacements, CandidateEvidenceCollector* candidateEvidence) const {
    auto detections =
        spotter_->spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, rescueMinScore).detections;
    // Sorted by descending score. Stable sorting keeps the spotter's order among equal scores, so
    // the stronger detection claims a span key before a weaker duplicate can.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::unordered_set<std::string> spanKeys;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        // Terms shorter, in characters, than the vocabulary's minTermLength are ignored. A
        // negative minimum counts as 0.
        if (characterCount(term.text) < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) continue;
        const auto indices = wordIndices(wordTimings, detection.startTime, detection.endTime, rescueFallbackRadius);
        if (indices.empty() || indices.size() > rescueLongestSpan) continue;
        const auto first = static_cast<std::size_t>(indices.front());
        // The key combines the term, the first word index and the span length, so one term over
        // the same words is evaluated only once. Example: term "foo" over words 3 and 4 gives key
        // "foo:3:2".
        const std::string key =
            term.textLowercased + ":" + std::to_string(first) + ":" + std::to_string(indices.size());
        if (!spanKeys.insert(key).second) continue;

        std::vector<std::string> words;
        std::vector<std::string> normalizedWords;
        for (const int index : indices) {
            words.push_back(wordTimings[static_cast<std::size_t>(index)].word);
            normalizedWords.push_back(normalizeForSimilarity(words.back()));
        }
        const std::string spanText = joined(words, 0, words.size());
        const std::string normalizedSpan = normalizeForSimilarity(spanText);
        const auto forms = buildNormalizedForms(term);
        const bool ownForm = std::any_of(forms.begin(), forms.end(),
                                         [&](const NormalizedForm& form) { return form.normalized == normalizedSpan; });
        // Together with the next check, this skips every span already present in
        // vocabularyNormalizedSet. It also skips any span equal to the term's own normalized text
        // or one of its forms, because such a span has nothing to correct.
        if (vocabularyNormalizedSet.contains(normalizedSpan) && !ownForm) continue;
        if (normalizedSpan == normalizeForSimilarity(term.text) || ownForm) continue;

        // CTC token ids are preferred, with the plain token ids as a fallback. A term with neither
        // cannot be scored, so it is skipped.
        const auto tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!tokens || tokens->empty()) continue;
        const auto& stopwordSet = stopwords();
        const bool allStopwords = std::all_of(normalizedWords.begin(), normalizedWords.end(),
                                              [&](const std::string& word) { return stopwordSet.contains(word); });
        // A span made only of stopwords, including the common fillers, is never rescued.
        if (allStopwords) continue;

        const auto best = bestForm(normalizedSpan, forms);
        // The floor depends on span length, and the term's own minSimilarity can only raise it.
        // Example: configured 0.7 and term minimum 0.8 give a floor of 0.8.
        const float configured =
            indices.size() == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
        const float floor = std::max(configured, term.minSimilarity.value_or(0.0f));
        if (best.similarity < floor) {
            debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + lengthOnly(spanText) + "': similarity " +
                  twoDecimals(best.similarity) + " < floor " + twoDecimals(floor) + " (span=" +
                  std::to_string(indices.size()) + ")");
            continue;
        }
        // The candidate's time span runs from the first matched word's start to the last matched
        // word's end.
        CTCMatchCandidate candidate{CandidateOrigin::spotterRescue,
                                    spanText,
                                    term.text,
                                    best.alias,
                                    *tokens,
                                    best.similarity,
                                    static_cast<int>(indices.size()),
                                    indices,
                                    tokenRange(indices, wordTimings),
                                    wordTimings[first].startTime,
                                    wordTimings[static_cast<std::size_t>(indices.back())].endTime};
        auto result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        // Evidence is recorded before the verdict is checked, so rejected candidates also appear
        // in the evidence output.
        const auto candidateID = recordCandidateEvidence(candidate, result, candidateEvidence);
        if (!result.shouldReplace) continue;
        debug("  [SPOTTER-RESCUE] '" + lengthOnly(spanText) + "' \u2192 '" + term.text + "' spotter=" +
              twoDecimals(detection.score) + ", sim=" + twoDecimals(best.similarity));
        // candidate and result are moved because neither is used again in this iteration.
        pendingReplacements.push_back({candidateID, std::move(candidate), std::move(result), best.similarity});
    }
}

}  // namespace tessaro
