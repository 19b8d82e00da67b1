#pragma once

namespace tessaro {

// The tuning values of vocabulary boosting, in one place.
struct ContextBiasingConstants {
    ContextBiasingConstants() = delete;

    struct VocabSizeConfig {
        float minSimilarity;
        float cbw;
        bool operator==(const VocabSizeConfig&) const = default;
    };

    static constexpr int wildcardTokenId = -1;
    static constexpr int defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.50f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.80f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    static constexpr int largeVocabThreshold = 10;
    static constexpr int extraLargeVocabThreshold = 100;
    static constexpr int baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr int bkTreeMaxDistance = 3;
    // Not a tuning value of its own: the vocabulary default the loaders use.
    static constexpr int defaultMinTermLength = 3;

    // Read from the environment at every call, so a change is seen at the next one.
    static int defaultShortTermCbwTaperPivot();
    static float defaultShortTermCbwTaperExponent();
    static float defaultSpotterRescueMinSimilarity();
    static float defaultSpotterRescueMultiWordMinSimilarity();
    static bool defaultSpotterRescueEnabled();

    static VocabSizeConfig rescorerConfig(int vocabSize);
};

}  // namespace tessaro
