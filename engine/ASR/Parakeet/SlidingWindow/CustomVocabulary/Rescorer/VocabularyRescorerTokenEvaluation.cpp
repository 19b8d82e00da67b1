/*
 * Acoustically verifies a candidate replacement and supplies the word lists and threshold rules
 * that the candidate passes consult. evaluateCTCMatch turns the candidate's time span plus a
 * margin into a clamped frame window. Over that window it scores the vocabulary tokens, a freshly
 * encoded alternative when one differs, and the original phrase's tokens with the spotter's
 * constrained word-spot. It then adds the adaptive boost to the vocabulary score. The stopword
 * sets are built once each, the broad set extending the function-word set. checkLengthRatioRules
 * and checkStopwordRules raise similarity thresholds for short words and stopword spans.
 * nonNumericComparisonReason rewords reasons that carry score comparisons.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaro {
namespace {

using namespace rescorer_text;
using Constants = ContextBiasingConstants;

// Function words: articles, conjunctions, prepositions, auxiliaries, pronouns.
constexpr std::string_view functionWords[] = {
    "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then",
    "than", "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about",
    "into", "over", "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being",
    "am", "have", "has", "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she",
    "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this",
    "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
};

// Common verbs, adverbs and adjectives that still read as filler on their own.
constexpr std::string_view commonFillers[] = {
    "go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make", "made", "say",
    "said", "see", "saw", "know", "knew", "think", "thought", "just", "also", "only", "even", "still", "now",
    "here", "there", "very", "well", "back", "way", "own", "new", "old", "good", "great", "first", "last",
};


// 2^63 is exactly representable as a double, so rejecting quotients at or beyond it in magnitude
// keeps the truncating cast to int64 defined.
constexpr double int64Bound = 9223372036854775808.0;  // 2^63

// x / frameDuration truncated toward zero, when it fits 64 bits.
std::optional<std::int64_t> frameQuotient(double seconds, double frameDuration) {
    // NaN and infinite quotients, for example from infinite times, are rejected just below.
    const double quotient = seconds / frameDuration;
    if (!std::isfinite(quotient) || quotient >= int64Bound || quotient <= -int64Bound) return std::nullopt;
    return static_cast<std::int64_t>(quotient);
}

// Frame indices bounding the constrained search, each clamped to [0, frame count].
struct FrameWindow {
    int start;
    int end;
};

// Example: frameDuration 0.25, span 1.0 to 2.0 s and margin 0.5 s give start 4, end 8 and margin
// 2, so the window is [2, 10]. With only 6 frames the window is clamped to [2, 6].
std::optional<FrameWindow> searchWindow(const CTCMatchCandidate& candidate, std::size_t frameCount,
                                        double frameDuration, double marginSeconds) {
    // A zero, negative, NaN or infinite frame duration yields no window, which evaluateCTCMatch
    // reports as an invalid time window.
    if (!std::isfinite(frameDuration) || !(frameDuration > 0)) return std::nullopt;
    const auto margin = frameQuotient(marginSeconds, frameDuration);
    const auto start = frameQuotient(candidate.spanStartTime, frameDuration);
    const auto end = frameQuotient(candidate.spanEndTime, frameDuration);
    if (!margin || !start || !end) return std::nullopt;
    std::int64_t from = 0;
    std::int64_t to = 0;
    // The GCC/Clang overflow builtins reject a margin that would overflow int64 when widening
    // either edge.
    if (__builtin_sub_overflow(*start, *margin, &from) || __builtin_add_overflow(*end, *margin, &to)) {
        return std::nullopt;
    }
    // The frame count is capped at INT32_MAX so both clamped edges fit in int.
    const auto frames = static_cast<std::int64_t>(std::min<std::size_t>(frameCount, INT32_MAX));
    return FrameWindow{static_cast<int>(std::clamp<std::int64_t>(from, 0, frames)),
                       static_cast<int>(std::clamp<std::int64_t>(to, 0, frames))};
}

// Maps infinite or NaN scores to nullopt for the optional diagnostic fields.
std::optional<float> finiteScore(float value) {
    if (std::isfinite(value)) return value;
    return std::nullopt;
}

// Leading spaces are skipped. Example: "  new york" gives "new". A string with no non-space
// character is returned unchanged.
std::string firstWordOf(const std::string& phrase) {
    const auto start = phrase.find_first_not_of(' ');
    if (start == std::string::npos) return phrase;
    const auto end = phrase.find(' ', start);
    return phrase.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Marks the comparison as not performed: no replacement, an original score of negative infinity,
// and the vocabulary term left as written.
CTCMatchResult withoutComparison(const CTCMatchCandidate& candidate, float vocabScore, std::string reason) {
    return {false, false, -std::numeric_limits<float>::infinity(), vocabScore, finiteScore(vocabScore),
            std::nullopt, std::nullopt, candidate.vocabTerm, std::move(reason)};
}

}  // namespace

CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs,
                                                    double frameDuration, float cbw, double marginSeconds) const {
    const auto window = searchWindow(candidate, logProbs.size(), frameDuration, marginSeconds);
    if (!window) {
        return withoutComparison(candidate, -std::numeric_limits<float>::infinity(), "Invalid time window");
    }
    const auto score = [&](const std::vector<int>& tokens) {
        return spotter_->ctcWordSpotConstrained(logProbs, tokens, window->start, window->end).score;
    };
    float vocabScore = score(candidate.vocabTokens);
    // Without a tokenizer only the vocabulary score is known, so the comparison is skipped and the
    // verdict is no replacement.
    if (!ctcTokenizer_) {
        debug("  [WARN] No tokenizer - skipping CTC comparison for '" + lengthOnly(candidate.originalPhrase) + "'");
        return withoutComparison(candidate, vocabScore, "No tokenizer available");
    }
    const std::vector<int>* chosenTokens = &candidate.vocabTokens;
    // The term is re-encoded with the BPE tokenizer. If the result differs and scores higher, its
    // tokens replace the stored ones for both the score and the boost. The debug output labels the
    // stored tokens "boundary" and the fresh ones "no-boundary".
    const auto freshTokens = ctcTokenizer_->bpeTokenizer().encode(candidate.vocabTerm, false);
    if (!freshTokens.empty() && freshTokens != candidate.vocabTokens) {
        const float freshScore = score(freshTokens);
        if (freshScore > vocabScore) {
            vocabScore = freshScore;
            chosenTokens = &freshTokens;
        }
    }
    const auto originalTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    // An original phrase with no tokens cannot be scored, so no comparison is made.
    if (originalTokens.empty()) {
        debug("  [WARN] Empty tokens for '" + lengthOnly(candidate.originalPhrase) + "' - skipping");
        return withoutComparison(candidate, vocabScore, "Empty tokens for original phrase");
    }
    const float originalScore = score(originalTokens);
    // The boost follows the token count of whichever tokenization won, so choosing the fresh
    // tokens can change the boost.
    const float effectiveBoost = config_.adaptiveCbw(cbw, static_cast<int>(chosenTokens->size()));
    const float boostedVocabScore = vocabScore + effectiveBoost;
    // The comparison is strict, so a tie keeps the original. Example: vocabulary -12 plus boost 3
    // gives -9, and an original of -10 is lower, so the word is replaced.
    const bool shouldReplace = originalScore < boostedVocabScore;
    const std::string sign = shouldReplace ? ">" : "<=";
    // The " > " or " <= " in this reason is what nonNumericComparisonReason looks for.
    const std::string reason = std::string(candidate.spanLength >= 2 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") +
                               ": '" + candidate.vocabTerm + "'=" + twoDecimals(boostedVocabScore) + " " + sign +
                               " '" + candidate.originalPhrase + "'=" + twoDecimals(originalScore);
    if (debugMode_) {
        const std::string boostText =
            config_.useAdaptiveThresholds ? "adaptive=" + twoDecimals(effectiveBoost) + " (base=" + plainDecimal(cbw) +
                                                ", tokens=" + std::to_string(chosenTokens->size()) + ")"
                                          : plainDecimal(cbw);
        const std::string phrase = lengthOnly(candidate.originalPhrase);
        debug("  " + std::string(candidate.spanLength > 1 ? "[MULTI] " : "") + "'" + phrase + "' vs '" +
              candidate.vocabTerm + "' (sim=" + plainDecimal(candidate.similarity) +
              ", span=" + std::to_string(candidate.spanLength) + ")");
        debug("    TDT span: [" + plainDecimal(candidate.spanStartTime) + "-" + plainDecimal(candidate.spanEndTime) +
              "s]");
        debug("    CTC('" + phrase + "'): " + twoDecimals(originalScore));
        debug("    CTC('" + candidate.vocabTerm + "' [" +
              (chosenTokens == &candidate.vocabTokens ? "boundary" : "no-boundary") + "]): " + twoDecimals(vocabScore) +
              " + cbw=" + boostText + " = " + twoDecimals(boostedVocabScore));
        debug("    -> " + std::string(shouldReplace ? "REPLACE" : "KEEP") + " (vocab " + sign + " original)");
    }
    return {shouldReplace,
            true,
            originalScore,
            boostedVocabScore,
            finiteScore(vocabScore),
            finiteScore(originalScore),
            finiteScore(effectiveBoost),
            preserveCapitalization(firstWordOf(candidate.originalPhrase), candidate.vocabTerm),
            reason};
}

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    // Built once on first use from the function-word list.
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> all;
        for (const auto word : functionWords) all.emplace(word);
        return all;
    }();
    return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> words = [] {
        // Starts from a copy of the function-word set, so this set is always a superset of
        // multiWordStopwords.
        std::unordered_set<std::string> all = multiWordStopwords();
        for (const auto word : commonFillers) all.emplace(word);
        return all;
    }();
    return words;
}

float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const std::size_t wordLength = characterCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(characterCount(vocabTerm));
    // Written as a negated less-than, so a NaN ratio, such as from two empty strings, also keeps
    // minSimilarity unchanged. Only words that are both relatively short and no longer than
    // shortWordMaxLength get a raised threshold.
    if (!(ratio < Constants::lengthRatioThreshold) || wordLength > Constants::shortWordMaxLength) {
        return minSimilarity;
    }
    // The threshold is raised to at least shortWordSimilarity and never lowered.
    const float raised = minSimilarity <= Constants::shortWordSimilarity ? Constants::shortWordSimilarity
                                                                         : minSimilarity;
    // Logged only when the word would have passed the old threshold, meaning the raise actually
    // affects the outcome.
    if (debugMode_ && currentSimilarity >= minSimilarity) {
        debug("    [LENGTH] '" + lengthOnly(normalizedWord) + "' too short (ratio=" + twoDecimals(ratio) +
              "), raising threshold to " + twoDecimals(raised));
    }
    return raised;
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(
    std::string_view normalizedWord, int spanLength, const std::vector<std::string>& spanWords,
    std::string_view vocabTerm, float currentSimilarity) const {
    // A single word that is any stopword, fillers included, is blocked outright and its similarity
    // is left as is.
    if (spanLength == 1) {
        if (stopwords().contains(std::string(normalizedWord))) {
            if (debugMode_) {
                debug("    [STOPWORD] '" + lengthOnly(normalizedWord) + "' is a stopword, skipping replacement with '" +
                      std::string(vocabTerm) + "'");
            }
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    const auto& words = multiWordStopwords();
    const bool hasStopword =
        std::any_of(spanWords.begin(), spanWords.end(), [&](const std::string& word) { return words.contains(word); });
    // Multi-word spans are never blocked. Only those containing a function word get a higher
    // threshold. The length check also covers zero or negative spanLength.
    if (spanLength < 2 || !hasStopword) return {false, currentSimilarity};
    const float raised = std::max(currentSimilarity, Constants::stopwordSpanSimilarity);
    if (debugMode_) {
        debug("    [STOPWORD] span '" + lengthOnly(joined(spanWords, 0, spanWords.size())) +
              "' contains stopword, raising threshold to " + twoDecimals(raised));
    }
    return {false, raised};
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason,
                                                           bool comparisonWasPerformed, bool comparisonPassed) {
    // Only reasons carrying a score comparison are reworded. Any other reason passes through
    // unchanged. The replacement text depends only on the two flags.
    const bool numeric = legacyReason.find(" > ") != std::string::npos ||
                         legacyReason.find(" <= ") != std::string::npos;
    if (!numeric) return legacyReason;
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    if (comparisonPassed) return "CTC comparison passed: one or more finite diagnostic scores were unavailable";
    return "CTC comparison rejected: one or more finite diagnostic scores were unavailable";
}

}  // namespace tessaro
