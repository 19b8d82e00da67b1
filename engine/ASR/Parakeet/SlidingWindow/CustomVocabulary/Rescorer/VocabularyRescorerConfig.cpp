/*
 * Holds the rescorer's tuning values and derives a per-term boost from them. The constructor
 * copies each argument into the field of the same name. defaultConfig builds one instance from
 * ContextBiasingConstants and hands out that instance on every call. adaptiveCbw reads the
 * adaptive flag, taper pivot, taper exponent and reference length to scale a base boost by how
 * many tokens a term has.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerConfig.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <cmath>

namespace tessaro {

VocabularyRescorerConfig::VocabularyRescorerConfig(bool useAdaptiveThresholds, int referenceTokenCount,
                                                   int shortTermCbwTaperPivot, float shortTermCbwTaperExponent,
                                                   float spotterRescueMinSimilarity,
                                                   float spotterRescueMultiWordMinSimilarity,
                                                   bool spotterRescueEnabled)
    : useAdaptiveThresholds(useAdaptiveThresholds),
      referenceTokenCount(referenceTokenCount),
      shortTermCbwTaperPivot(shortTermCbwTaperPivot),
      shortTermCbwTaperExponent(shortTermCbwTaperExponent),
      spotterRescueMinSimilarity(spotterRescueMinSimilarity),
      spotterRescueMultiWordMinSimilarity(spotterRescueMultiWordMinSimilarity),
      spotterRescueEnabled(spotterRescueEnabled) {}

const VocabularyRescorerConfig& VocabularyRescorerConfig::defaultConfig() {
    using Constants = ContextBiasingConstants;
    // Function-local static: it is built on the first call, with thread-safe initialization, and
    // every later call returns a reference to this same object.
    static const VocabularyRescorerConfig config(
        Constants::defaultUseAdaptiveThresholds, Constants::defaultReferenceTokenCount,
        Constants::defaultShortTermCbwTaperPivot(), Constants::defaultShortTermCbwTaperExponent(),
        Constants::defaultSpotterRescueMinSimilarity(), Constants::defaultSpotterRescueMultiWordMinSimilarity(),
        Constants::defaultSpotterRescueEnabled());
    return config;
}

float VocabularyRescorerConfig::adaptiveCbw(float baseCbw, int tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    const int pivot = shortTermCbwTaperPivot;
    // A pivot below 2 turns the taper off. The taper is tested first, so a term shorter than the
    // pivot never reaches the long-term growth branch. A tokenCount equal to the pivot falls
    // through to the checks below.
    if (pivot >= 2 && tokenCount < pivot) {
        // A tokenCount of zero or less is treated as 1. Example: pivot 4, exponent 2, tokenCount 2
        // gives share 0.5 and a boost of baseCbw * 0.25.
        const float share = static_cast<float>(std::max(tokenCount, 1)) / static_cast<float>(pivot);
        return baseCbw * std::pow(share, shortTermCbwTaperExponent);
    }
    if (tokenCount > referenceTokenCount) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        // Growth is logarithmic in length. Example: reference 4, tokenCount 8 gives ratio 2, log2
        // of 1, so the boost is baseCbw * 1.3. At tokenCount 16 it is baseCbw * 1.6.
        return baseCbw * (1.0f + 0.3f * std::log2(ratio));
    }
    return baseCbw;
}

}  // namespace tessaro
