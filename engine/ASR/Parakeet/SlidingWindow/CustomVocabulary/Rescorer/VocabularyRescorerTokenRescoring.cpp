/*
 * Finds stretches of the transcript that read like a custom vocabulary term and turns them into
 * CTC match candidates, walking the vocabulary one term at a time. The entry points build word
 * timings and pass them to rescoreWithSelectedPass, which comes here when no BK-tree is used. For
 * each term, termState prepares its normalised forms. The multi-word sub-pass then scans spans of
 * two to four words, and the one-word sub-pass scans single words and words run together; each
 * match over its threshold goes to submitCandidate. In probe mode, where the found flag is
 * non-null, the first candidate ends the walk; otherwise accepted candidates collect in
 * pass.pending for finalizeReplacements, with PassWords caching word data once for all terms.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityMatcher.hpp"

#include <algorithm>
#include <array>

namespace tessaro {
namespace {

using namespace rescorer_text;
using Constants = ContextBiasingConstants;
using Characters = SimilarityMatcher::Characters;

// Lowest threshold for any span of two or more words, whatever the term's own minimum; a term
// minimum of 0.5 becomes 0.55.
constexpr float multiWordSimilarityFloor = 0.55f;
// A following word scoring at least this against a one-word form counts as the term itself, so the
// one-word pass will not merge it into the word before it.
constexpr float termLikeSimilarity = 0.9f;
// Longest span, in words, the multi-word sub-pass builds; spans_ keeps one list per length up to
// this, and indices below 2 stay unused.
constexpr int longestSpan = 4;

// One normalised form of a term, prepared for the matcher; alias is the alias it came from, and
// wordCount decides which sub-pass scans it.
struct PreparedForm {
    std::optional<std::string> alias;
    int wordCount;
    Characters characters;
};

// The words of one pass call, normalised and turned into characters once; the
// normalised spans and joined words are made when first needed.
class PassWords {
public:
    // Builds the three per-word lists in step, so index k names the same word in each; joins_ gets
    // two empty cache slots per word, for runs of two and three.
    explicit PassWords(const std::vector<VocabularyRescorer::WordTiming>& timings) : joins_(timings.size()) {
        for (const auto& timing : timings) {
            words_.push_back(timing.word);
            normalized_.push_back(VocabularyRescorer::normalizeForSimilarity(timing.word));
            characters_.push_back(matcher_.prepare(normalized_.back()));
        }
    }

    SimilarityMatcher& matcher() { return matcher_; }
    std::size_t count() const { return words_.size(); }
    const std::vector<std::string>& words() const { return words_; }
    const std::vector<std::string>& normalized() const { return normalized_; }
    const Characters& characters(std::size_t index) const { return characters_[index]; }

    struct Span {
        std::string normalized;
        Characters characters;
    };
    // Returns the span of `length` words starting at `start`; the first request for a length
    // builds every span of that length, so later terms reuse them. Callers keep length at most
    // longestSpan and start + length within count().
    const Span& span(int length, std::size_t start) {
        const auto size = static_cast<std::size_t>(length);
        auto& spans = spans_[size];
        if (spans.empty()) {
            for (std::size_t s = 0; s + size <= count(); ++s) {
                // Spans are normalised from the raw words joined, not built from the per-word
                // normalised forms.
                auto text = VocabularyRescorer::normalizeForSimilarity(joined(words_, s, size));
                auto characters = matcher_.prepare(text);
                spans.push_back({std::move(text), std::move(characters)});
            }
        }
        return spans[start];
    }

    // Word `index` written together with its next one or two words.
    const Characters& join(std::size_t index, int length) {
        // Slot 0 holds the two-word join and slot 1 the three-word join, so length must be 2 or 3
        // and index + length must not pass the last word.
        auto& slot = joins_[index][static_cast<std::size_t>(length - 2)];
        if (!slot) {
            std::string text;
            // Normalised words are joined with no space, so 'data' and 'base' give 'database',
            // which can then match a one-word form written solid.
            for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) text += normalized_[index + i];
            slot = matcher_.prepare(text);
        }
        return *slot;
    }

private:
    // Prepares every word, span and form of the pass and scores pairs of them.
    SimilarityMatcher matcher_;
    std::vector<std::string> words_;
    std::vector<std::string> normalized_;
    std::vector<Characters> characters_;
    std::array<std::vector<Span>, longestSpan + 1> spans_;
    // Per word, the lazily filled joins of two and three words, indexed as in join().
    std::vector<std::array<std::optional<Characters>, 2>> joins_;
};

// Prefers ctcTokenIds whenever it is set, even to an empty list, and falls back to tokenIds only
// when it is absent; an empty result makes termState skip the term.
std::optional<std::vector<int>> tokenIdsOf(const CustomVocabularyTerm& term) {
    if (term.ctcTokenIds) return term.ctcTokenIds;
    return term.tokenIds;
}

// Indices first through first + length - 1 as ints; first 3 and length 2 give {3, 4}.
std::vector<int> consecutive(std::size_t first, int length) {
    std::vector<int> indices;
    for (int i = 0; i < length; ++i) indices.push_back(static_cast<int>(first) + i);
    return indices;
}

// Copies each word with its start and end times, in order, as the editable word list for
// finalizeReplacements.
std::vector<VocabularyRescorer::ModifiedWord> modifiableWords(const std::vector<VocabularyRescorer::WordTiming>& timings) {
    std::vector<VocabularyRescorer::ModifiedWord> words;
    for (const auto& timing : timings) words.push_back({timing.word, timing.startTime, timing.endTime});
    return words;
}

// Output holding the transcript as given and no replacements, used for empty input and when probe
// mode stops the pass.
RescoreOutput unchanged(const std::string& transcript) { return RescoreOutput(transcript, {}); }

}  // namespace

// Term-centric call state: the shared candidate fields plus the word caches, built once per call
// and reused for every term.
struct VocabularyRescorer::PassState : CandidatePass {
    PassWords words;
};

// The best form for a span, a later form winning only when strictly better.
struct VocabularyRescorer::SpanMatch {
    float similarity = 0;
    std::optional<std::string> alias;
    int spanLength = 1;

    // Starting from 0, a score of 0 or less is never taken, leaving alias empty and spanLength 1;
    // a tie keeps the earlier form, and in the one-word pass the shorter span, since spans 1, 2
    // and 3 are tried in that order.
    void consider(float candidate, const PreparedForm& form, int length) {
        if (candidate <= similarity) return;
        similarity = candidate;
        alias = form.alias;
        spanLength = length;
    }
};

// One vocabulary term as the pass walks the transcript for it.
struct VocabularyRescorer::TermState {
    // Held by reference, so a TermState must not outlive the vocabulary term it was built from.
    const CustomVocabularyTerm& term;
    // The term's own minSimilarity when set, else the call's.
    float threshold;
    std::vector<int> tokens;
    // Term length in characters; the one-word pass tries two-word runs only from 4 and three-word
    // runs only from 8.
    std::size_t termLength;
    std::string normalizedTerm;
    // Every normalised form of this term, letting isOtherTerm tell this term's forms apart from
    // other terms' forms.
    std::unordered_set<std::string> formSet;
    std::vector<PreparedForm> multiWordForms;
    std::vector<PreparedForm> oneWordForms;
    // Per word: does a one-word form read like it (similarity 0.9 or more)?
    std::vector<std::optional<bool>> termLike;
};

// No collector and no probe flag: matches are scored against logProbs and applied to the
// transcript.
RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                  const std::vector<TokenTiming>& tokenTimings,
                                                  const LogProbs& logProbs, double frameDuration, float cbw,
                                                  double marginSeconds, float minSimilarity) const {
    return rescoreWithSelectedPass(transcript, buildWordTimings(tokenTimings), logProbs, frameDuration, cbw,
                                   marginSeconds, minSimilarity, nullptr, nullptr);
}

CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(const std::string& transcript,
                                                                       const std::vector<TokenTiming>& tokenTimings,
                                                                       const LogProbs& logProbs,
                                                                       double frameDuration, float cbw,
                                                                       double marginSeconds,
                                                                       float minSimilarity) const {
    // Runs the pass only to gather each evaluated candidate with its evidence; the pass's own
    // output is discarded and the transcript is returned as given, with the base words and the
    // candidates.
    const auto wordTimings = buildWordTimings(tokenTimings);
    std::vector<std::string> baseWords;
    for (const auto& timing : wordTimings) baseWords.push_back(timing.word);
    // Maps each base word to its byte range in the transcript so that candidates can refer back
    // into it.
    auto ranges = alignBaseWordsToUTF8Ranges(transcript, baseWords);
    CandidateEvidenceCollector collector{transcript, std::move(baseWords), std::move(ranges), {}};
    rescoreWithSelectedPass(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                            &collector, nullptr);
    return {transcript, std::move(collector.baseWords), std::move(collector.candidates)};
}

// Asks only whether any candidate would be made: it passes empty logProbs and zero timing values,
// which the pass accepts because the found flag is set and nothing gets scored.
bool VocabularyRescorer::hasCTCRescoringCandidates(const std::string& transcript,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   float minSimilarity) const {
    if (vocabulary_.terms.empty() || tokenTimings.empty()) return false;
    // When the spotter rescue would run, the answer is true without walking the words.
    if (rescueRuns()) return true;
    bool found = false;
    rescoreWithSelectedPass(transcript, buildWordTimings(tokenTimings), {}, 0, 0, 0, minSimilarity, nullptr, &found);
    return found;
}

// The spotter rescue runs only when it is enabled, in term-centric mode, and for vocabularies of
// at most largeVocabThreshold terms.
bool VocabularyRescorer::rescueRuns() const {
    return config_.spotterRescueEnabled && !useBKTree_ &&
           vocabulary_.terms.size() <= static_cast<std::size_t>(Constants::largeVocabThreshold);
}

RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    // Empty logProbs are accepted only in probe mode, where nothing is scored.
    if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return unchanged(transcript);
    if (debugMode_) {
        debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
        debug("Frame duration: " + fourDecimals(frameDuration) + "s");
        debug("CBW: " + plainDecimal(cbw) + ", Margin: " + plainDecimal(marginSeconds) +
              "s, MinSimilarity: " + plainDecimal(minSimilarity));
    }
    // The trailing {} is the empty pending list that submitCandidate fills.
    PassState pass{{wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, candidateFound, {}},
                   PassWords(wordTimings)};
    // Terms run in vocabulary order, multi-word forms before one-word forms; a sub-pass returns
    // true only in probe mode, after the found flag has been set.
    for (const auto& term : vocabulary_.terms) {
        auto state = termState(pass, term, minSimilarity);
        if (!state) continue;
        if (!state->multiWordForms.empty() && multiWordSubPass(pass, *state)) return unchanged(transcript);
        if (!state->oneWordForms.empty() && oneWordSubPass(pass, *state)) return unchanged(transcript);
    }
    // The rescue adds its candidates to the same pending list before replacements are settled;
    // probe mode skips it.
    if (!candidateFound && rescueRuns()) {
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         vocabularyNormalizedSet_, pass.pending, candidateEvidence);
    }
    auto modifiedWords = modifiableWords(wordTimings);
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    // Settles the pending candidates over an untouched copy of the words, starting with no index
    // replaced.
    return finalizeReplacements(pass.pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

std::optional<VocabularyRescorer::TermState> VocabularyRescorer::termState(PassState& pass,
                                                                           const CustomVocabularyTerm& term,
                                                                           float minSimilarity) const {
    // Terms shorter than minTermLength characters are skipped; a negative minimum counts as 0.
    const std::size_t termLength = characterCount(term.text);
    if (termLength < static_cast<std::size_t>(std::max(vocabulary_.minTermLength, 0))) {
        if (debugMode_) {
            debug("  Skipping '" + term.text + "': too short (" + std::to_string(termLength) + " < " +
                  std::to_string(vocabulary_.minTermLength) + " chars)");
        }
        return std::nullopt;
    }
    auto tokens = tokenIdsOf(term);
    if (!tokens || tokens->empty()) return std::nullopt;
    const auto forms = buildNormalizedForms(term);
    // With no forms there is nothing to match against.
    if (forms.empty()) return std::nullopt;
    // termLike starts with one empty entry per word, filled on demand by isTermLike.
    TermState state{term, term.minSimilarity.value_or(minSimilarity), std::move(*tokens), termLength,
                    normalizeForSimilarity(term.text), {}, {}, {},
                    std::vector<std::optional<bool>>(pass.words.count())};
    for (const auto& form : forms) {
        state.formSet.insert(form.normalized);
        PreparedForm prepared{form.matchedAlias, form.wordCount, pass.words.matcher().prepare(form.normalized)};
        // Forms are sorted by word count: more than one word goes to the multi-word pass, exactly
        // one to the one-word pass, and every form enters formSet either way.
        if (form.wordCount > 1) state.multiWordForms.push_back(std::move(prepared));
        if (form.wordCount == 1) state.oneWordForms.push_back(std::move(prepared));
    }
    return state;
}

bool VocabularyRescorer::multiWordSubPass(PassState& pass, TermState& state) const {
    int maxWords = 0;
    int minWords = std::numeric_limits<int>::max();
    for (const auto& form : state.multiWordForms) {
        maxWords = std::max(maxWords, form.wordCount);
        minWords = std::min(minWords, form.wordCount);
    }
    // Span lengths run from the fewest form words, at least 2, to one more than the most, capped
    // at 4; forms of 2 and 3 words give spans of 2, 3 and 4, so a form can also match a span
    // holding one extra word.
    const int longest = std::min(maxWords + 1, longestSpan);
    const int shortest = std::max(minWords, 2);
    auto& words = pass.words;
    const float threshold = std::max(state.threshold, multiWordSimilarityFloor);
    for (int length = shortest; length <= longest && static_cast<std::size_t>(length) <= words.count(); ++length) {
        for (std::size_t start = 0; start + static_cast<std::size_t>(length) <= words.count(); ++start) {
            const auto& span = words.span(length, start);
            // Empty spans and spans already spelled as the term need no change.
            if (span.normalized.empty() || span.normalized == state.normalizedTerm) continue;
            // A span that is another term's form is left as it is rather than rewritten into this
            // term.
            if (isOtherTerm(span.normalized, state)) {
                if (debugMode_) {
                    debug("  [MULTI] Skipping '" + state.term.text + "': phrase '" +
                          lengthOnly(joined(words.words(), start, static_cast<std::size_t>(length))) +
                          "' matches another vocab term");
                }
                continue;
            }
            SpanMatch best;
            for (const auto& form : state.multiWordForms) {
                best.consider(words.matcher().similarity(span.characters, form.characters), form, length);
            }
            // The best score over the multi-word forms must reach the term threshold, raised to at
            // least 0.55.
            if (best.similarity < threshold) continue;
            // True only in probe mode, which ends the whole pass; otherwise the scan goes on and
            // may queue more candidates.
            if (handleCandidate(pass, state, CandidateOrigin::termCentricMultiWord, start, best)) return true;
        }
    }
    return false;
}

bool VocabularyRescorer::oneWordSubPass(PassState& pass, TermState& state) const {
    auto& words = pass.words;
    const auto& normalized = words.normalized();
    for (std::size_t k = 0; k < words.count(); ++k) {
        const auto& word = normalized[k];
        if (word.empty() || word == state.normalizedTerm) continue;
        if (isOtherTerm(word, state)) {
            if (debugMode_) {
                debug("  Skipping '" + state.term.text + "': word '" + lengthOnly(words.words()[k]) +
                      "' matches another vocab term");
            }
            continue;
        }
        SpanMatch best;
        for (const auto& form : state.oneWordForms) {
            best.consider(words.matcher().similarity(words.characters(k), form.characters), form, 1);
        }
        // A following word counts only if it exists and normalises to something non-empty; a third
        // word also needs the second.
        const bool hasNext1 = k + 1 < words.count() && !normalized[k + 1].empty();
        const bool hasNext2 = hasNext1 && k + 2 < words.count() && !normalized[k + 2].empty();
        // Two-word runs are tried only for terms of 4 or more characters, and only when the next
        // word does not already read as the term, so a correct term is not pulled into its
        // neighbour.
        if (hasNext1 && state.termLength >= 4 && !isTermLike(pass, state, k + 1)) {
            for (const auto& form : state.oneWordForms) {
                best.consider(words.matcher().similarity(words.join(k, 2), form.characters), form, 2);
            }
        }
        // Three-word runs need a term of 8 or more characters and neither following word reading
        // as the term.
        if (hasNext2 && state.termLength >= 8 && !isTermLike(pass, state, k + 1) && !isTermLike(pass, state, k + 2)) {
            for (const auto& form : state.oneWordForms) {
                best.consider(words.matcher().similarity(words.join(k, 3), form.characters), form, 3);
            }
        }
        // The normalised words the best match covers: a two-word run won at k = 5 gives words 5
        // and 6.
        const std::vector<std::string> spanWords(normalized.begin() + static_cast<std::ptrdiff_t>(k),
                                                 normalized.begin() + static_cast<std::ptrdiff_t>(k) + best.spanLength);
        // No threshold means the stopword rules rule the word out; otherwise the best score must
        // reach the adjusted threshold.
        const auto threshold = spanThreshold(spanWords, state.term.text, best.similarity, state.threshold);
        if (!threshold || best.similarity < *threshold) continue;
        if (handleCandidate(pass, state, CandidateOrigin::termCentricSingleWord, k, best)) return true;
    }
    return false;
}

// True when the text is some vocabulary term's normalised form but not one of this term's own
// forms.
bool VocabularyRescorer::isOtherTerm(const std::string& normalized, const TermState& state) const {
    return vocabularyNormalizedSet_.contains(normalized) && !state.formSet.contains(normalized);
}

// Scores word `index` against the one-word forms once per term and caches the answer in
// state.termLike; the word counts as term-like if any form reaches 0.9.
bool VocabularyRescorer::isTermLike(PassState& pass, TermState& state, std::size_t index) const {
    auto& known = state.termLike[index];
    if (!known) {
        known = std::any_of(state.oneWordForms.begin(), state.oneWordForms.end(), [&](const PreparedForm& form) {
            return pass.words.matcher().similarity(pass.words.characters(index), form.characters) >=
                   termLikeSimilarity;
        });
    }
    return *known;
}

bool VocabularyRescorer::handleCandidate(PassState& pass, const TermState& state, CandidateOrigin origin,
                                         std::size_t start, const SpanMatch& best) const {
    // The candidate covers consecutive words; its text joins the raw words, and its time runs from
    // the first word's start to the last word's end.
    const auto indices = consecutive(start, best.spanLength);
    const auto& timings = pass.wordTimings;
    CTCMatchCandidate candidate{origin,
                                joined(pass.words.words(), start, static_cast<std::size_t>(best.spanLength)),
                                state.term.text,
                                best.alias,
                                state.tokens,
                                best.similarity,
                                best.spanLength,
                                indices,
                                tokenRange(indices, timings),
                                timings[start].startTime,
                                timings[start + static_cast<std::size_t>(best.spanLength) - 1].endTime};
    return submitCandidate(pass, std::move(candidate), best.similarity);
}

// In probe mode it only raises the found flag and returns true to stop the pass. Otherwise it
// scores the candidate against the log-probabilities, records the evidence, and queues it only
// when the evaluation asks for a replacement; returning false lets the scan go on.
bool VocabularyRescorer::submitCandidate(CandidatePass& pass, CTCMatchCandidate candidate, float similarity) const {
    if (pass.candidateFound) {
        *pass.candidateFound = true;
        return true;
    }
    auto result = evaluateCTCMatch(candidate, pass.logProbs, pass.frameDuration, pass.cbw, pass.marginSeconds);
    const auto candidateID = recordCandidateEvidence(candidate, result, pass.candidateEvidence);
    if (result.shouldReplace) pass.pending.push_back({candidateID, std::move(candidate), std::move(result), similarity});
    return false;
}

std::optional<float> VocabularyRescorer::spanThreshold(const std::vector<std::string>& spanWords,
                                                       std::string_view vocabTerm, float similarity,
                                                       float minSimilarity) const {
    const int spanLength = static_cast<int>(spanWords.size());
    // Spans of more than one word take the stopword rules' adjusted threshold with a floor of 0.55
    // and are never skipped here.
    if (spanLength > 1) {
        const float floor = std::max(minSimilarity, multiWordSimilarityFloor);
        return checkStopwordRules(spanWords[0], spanLength, spanWords, vocabTerm, floor).adjustedMinSimilarity;
    }
    // A single word first gets a threshold from the length-ratio rules; the stopword rules then
    // adjust it or skip the word.
    const float threshold = checkLengthRatioRules(spanWords[0], vocabTerm, similarity, minSimilarity);
    const auto decision = checkStopwordRules(spanWords[0], 1, spanWords, vocabTerm, threshold);
    if (decision.shouldSkip) return std::nullopt;
    return decision.adjustedMinSimilarity;
}

}  // namespace tessaro
