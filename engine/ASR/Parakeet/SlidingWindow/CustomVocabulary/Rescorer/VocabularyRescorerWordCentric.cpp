/*
 * Chooses between the two rescoring passes and holds the word-centric pass, which walks the
 * transcript word by word and asks a term search for candidate terms. Each word is normalised
 * once, and findCandidateTermsForWord gets the word, up to three following words and a search
 * floor low enough for every term's own threshold. considerWordCentricMatch filters each match by
 * term length, token ids, other terms' forms and span threshold before handing it to
 * submitCandidate, the scoring step shared with the term-centric pass. Accepted candidates are
 * settled by finalizeReplacements, while probe mode stops at the first candidate.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"

#include <algorithm>
#include <set>

namespace tessaro {
namespace {

using namespace rescorer_text;

// Most following words passed to the term search as context.
constexpr std::size_t mostAdjacentWords = 3;
// Most matches listed in one debug line.
constexpr std::size_t matchesShown = 5;

// The words after `index`, up to three, stopping before the first empty one.
std::vector<std::string> adjacentWords(const std::vector<std::string>& normalized, std::size_t index) {
    std::vector<std::string> adjacent;
    for (std::size_t next = index + 1; next < normalized.size() && adjacent.size() < mostAdjacentWords; ++next) {
        // A word that normalises to nothing ends the run, so context never reaches past it.
        if (normalized[next].empty()) break;
        adjacent.push_back(normalized[next]);
    }
    return adjacent;
}

// Debug text for the first five matches, each as 'term(sim=0.87, span=2)', separated by commas.
std::string describe(const std::vector<VocabularyRescorer::CandidateMatch>& matches) {
    std::string text;
    for (std::size_t i = 0; i < std::min(matches.size(), matchesShown); ++i) {
        if (i > 0) text += ", ";
        text += matches[i].term.text + "(sim=" + twoDecimals(matches[i].similarity) +
                ", span=" + std::to_string(matches[i].spanLength) + ")";
    }
    return text;
}

}  // namespace

// Word-centric call state: the shared candidate fields, raw and normalised words in step, and the
// call's default threshold.
struct VocabularyRescorer::WordCentricCall : CandidatePass {
    std::vector<std::string> words;
    std::vector<std::string> normalized;
    float minSimilarity;
};

RescoreOutput VocabularyRescorer::rescoreWithSelectedPass(const std::string& transcript,
                                                          const std::vector<WordTiming>& wordTimings,
                                                          const LogProbs& logProbs, double frameDuration, float cbw,
                                                          double marginSeconds, float minSimilarity,
                                                          CandidateEvidenceCollector* candidateEvidence,
                                                          bool* candidateFound) const {
    // useBKTree_ picks the word-centric pass; otherwise the term-centric pass runs.
    if (useBKTree_) {
        return rescoreWithConstrainedCTCWordCentric(transcript, wordTimings, logProbs, frameDuration, cbw,
                                                    marginSeconds, minSimilarity, candidateEvidence, candidateFound);
    }
    return rescoreWithConstrainedCTCTermCentric(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, candidateEvidence, candidateFound);
}

RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    // Empty logProbs are accepted only in probe mode, where nothing is scored.
    if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return RescoreOutput(transcript, {});
    if (debugMode_) {
        debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
        debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()) +
              ", Vocab: " + std::to_string(vocabulary_.terms.size()));
        debug("Frame duration: " + fourDecimals(frameDuration) + "s");
        debug("CBW: " + plainDecimal(cbw) + ", Margin: " + plainDecimal(marginSeconds) +
              "s, MinSimilarity: " + plainDecimal(minSimilarity));
        // Names the search that runs: without a tree the switched-on pass scans.
        debug(std::string("Mode: ") + (useBKTree_ && bkTree_ ? "BK-tree O(W \u00d7 log V)" : "Linear scan O(W \u00d7 V)"));
    }
    // One tree search serves every term; each term's own threshold is applied afterwards.
    float searchFloor = minSimilarity;
    // A call minimum of 0.8 with one term set to 0.6 searches from 0.6.
    for (const auto& term : vocabulary_.terms) searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));

    // The three empty braces are the pending list, then words and normalized, which are filled
    // just below.
    WordCentricCall call{{wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, candidateFound, {}},
                         {},
                         {},
                         minSimilarity};
    for (const auto& timing : wordTimings) {
        call.words.push_back(timing.word);
        call.normalized.push_back(normalizeForSimilarity(timing.word));
    }
    for (std::size_t k = 0; k < wordTimings.size(); ++k) {
        const auto& word = call.normalized[k];
        // Words that normalise to nothing are never matched.
        if (word.empty()) continue;
        const auto matches = findCandidateTermsForWord(word, adjacentWords(call.normalized, k), minSimilarity, searchFloor);
        if (matches.empty()) continue;
        if (debugMode_) {
            debug("  '" + lengthOnly(call.words[k]) + "' -> " + std::to_string(matches.size()) +
                  " candidates: " + describe(matches));
        }
        for (const auto& match : matches) {
            // True only in probe mode, after the found flag has been set.
            if (considerWordCentricMatch(call, k, match)) return RescoreOutput(transcript, {});
        }
    }
    // Replacements are settled over an untouched copy of the words.
    std::vector<ModifiedWord> modifiedWords;
    for (const auto& timing : wordTimings) modifiedWords.push_back({timing.word, timing.startTime, timing.endTime});
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(call.pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

bool VocabularyRescorer::considerWordCentricMatch(WordCentricCall& call, std::size_t k,
                                                  const CandidateMatch& match) const {
    const auto& term = match.term;
    // Same length rule as the term-centric pass; a negative minTermLength counts as 0.
    if (characterCount(term.text) < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) return false;
    // ctcTokenIds wins whenever it is set, even to an empty list, in which case the match is
    // dropped.
    const auto& tokens = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    if (!tokens || tokens->empty()) return false;
    // match.spanLength must keep k + span within the word list, since words and timings are read
    // up to word k + span - 1.
    const auto span = static_cast<std::size_t>(match.spanLength);
    const std::vector<std::string> spanWords(call.normalized.begin() + static_cast<std::ptrdiff_t>(k),
                                             call.normalized.begin() + static_cast<std::ptrdiff_t>(k + span));
    const std::string phrase = joined(call.words, k, span);
    const std::string normalizedPhrase = joined(spanWords, 0, span);
    // Already spelled as the term, so there is nothing to replace.
    if (normalizedPhrase == normalizeForSimilarity(term.text)) return false;
    // A phrase equal to some vocabulary form is skipped unless it is one of this term's own forms.
    if (vocabularyNormalizedSet_.contains(normalizedPhrase)) {
        const auto forms = buildNormalizedForms(term);
        const bool ownForm = std::any_of(forms.begin(), forms.end(),
                                         [&](const NormalizedForm& form) { return form.normalized == normalizedPhrase; });
        if (!ownForm) {
            if (debugMode_) {
                debug("  Skipping '" + term.text + "': phrase '" + lengthOnly(phrase) + "' matches another vocab term");
            }
            return false;
        }
    }
    const auto threshold =
        spanThreshold(spanWords, term.text, match.similarity, term.minSimilarity.value_or(call.minSimilarity));
    if (!threshold || match.similarity < *threshold) return false;

    std::vector<int> indices;
    for (std::size_t i = k; i < k + span; ++i) indices.push_back(static_cast<int>(i));
    // Word-centric candidates never carry an alias, unlike term-centric ones.
    CTCMatchCandidate candidate{CandidateOrigin::wordCentric,
                                phrase,
                                term.text,
                                std::nullopt,
                                *tokens,
                                match.similarity,
                                match.spanLength,
                                indices,
                                tokenRange(indices, call.wordTimings),
                                call.wordTimings[k].startTime,
                                call.wordTimings[k + span - 1].endTime};
    // Returns true only in probe mode, which ends the pass.
    return submitCandidate(call, std::move(candidate), match.similarity);
}

}  // namespace tessaro
