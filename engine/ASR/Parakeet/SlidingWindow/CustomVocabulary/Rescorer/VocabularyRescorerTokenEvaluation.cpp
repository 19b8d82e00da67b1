#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"

#include <algorithm>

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

}  // namespace

const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> all;
        for (const auto word : functionWords) all.emplace(word);
        return all;
    }();
    return words;
}

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> words = [] {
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
    if (!(ratio < Constants::lengthRatioThreshold) || wordLength > Constants::shortWordMaxLength) {
        return minSimilarity;
    }
    const float raised = minSimilarity <= Constants::shortWordSimilarity ? Constants::shortWordSimilarity
                                                                         : minSimilarity;
    if (debugMode_ && currentSimilarity >= minSimilarity) {
        debug("    [LENGTH] '" + lengthOnly(normalizedWord) + "' too short (ratio=" + twoDecimals(ratio) +
              "), raising threshold to " + twoDecimals(raised));
    }
    return raised;
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(
    std::string_view normalizedWord, int spanLength, const std::vector<std::string>& spanWords,
    std::string_view vocabTerm, float currentSimilarity) const {
    if (spanLength == 1) {
        if (stopwords().contains(std::string(normalizedWord))) {
            debug("    [STOPWORD] '" + lengthOnly(normalizedWord) + "' is a stopword, skipping replacement with '" +
                  std::string(vocabTerm) + "'");
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    const auto& words = multiWordStopwords();
    const bool hasStopword =
        std::any_of(spanWords.begin(), spanWords.end(), [&](const std::string& word) { return words.contains(word); });
    if (spanLength < 2 || !hasStopword) return {false, currentSimilarity};
    const float raised = std::max(currentSimilarity, Constants::stopwordSpanSimilarity);
    debug("    [STOPWORD] span '" + lengthOnly(joined(spanWords, 0, spanWords.size())) +
          "' contains stopword, raising threshold to " + twoDecimals(raised));
    return {false, raised};
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason,
                                                           bool comparisonWasPerformed, bool comparisonPassed) {
    const bool numeric = legacyReason.find(" > ") != std::string::npos ||
                         legacyReason.find(" <= ") != std::string::npos;
    if (!numeric) return legacyReason;
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    if (comparisonPassed) return "CTC comparison passed: one or more finite diagnostic scores were unavailable";
    return "CTC comparison rejected: one or more finite diagnostic scores were unavailable";
}

}  // namespace tessaro
