#pragma once

namespace tessaro {

// Tuning of the vocabulary rescorer.
struct VocabularyRescorerConfig {
    VocabularyRescorerConfig(bool useAdaptiveThresholds, int referenceTokenCount, int shortTermCbwTaperPivot,
                             float shortTermCbwTaperExponent, float spotterRescueMinSimilarity,
                             float spotterRescueMultiWordMinSimilarity, bool spotterRescueEnabled);

    bool useAdaptiveThresholds;
    int referenceTokenCount;
    int shortTermCbwTaperPivot;
    float shortTermCbwTaperExponent;
    float spotterRescueMinSimilarity;
    float spotterRescueMultiWordMinSimilarity;
    bool spotterRescueEnabled;

    bool operator==(const VocabularyRescorerConfig&) const = default;

    // Read from the environment once per process, on first use.
    static const VocabularyRescorerConfig& defaultConfig();

    // The boost for a term of `tokenCount` tokens: smaller for terms below the
    // taper pivot, larger for terms beyond the reference length.
    float adaptiveCbw(float baseCbw, int tokenCount) const;
};

}  // namespace tessaro
