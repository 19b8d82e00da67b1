#pragma once

#include <cstdint>
#include <optional>

namespace tessaro {

// The upper (speech) and lower (silence) thresholds of the hysteresis.
struct VadThresholds {
    float upper = 0;
    float lower = 0;
};

// The settings' durations as whole samples at 16 kHz, truncated toward zero.
struct VadSampleCounts {
    std::int64_t minSpeech = 0;
    std::int64_t minSilence = 0;
    std::optional<std::int64_t> maxSpeech;  // absent when unlimited
    std::int64_t pad = 0;
    std::int64_t minSilenceAtMaxSpeech = 0;
};

// Settings of streaming detection and of speech segmentation.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    // Longest duration counted in samples: twice its count still fits 64 bits.
    static constexpr double maxCountableSeconds = 4611686018427387904.0 / 16000.0;

    VadSegmentationConfig() = default;
    // Throws std::invalid_argument naming the first field outside its range.
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaultConfig() { return {}; }

    // The fields are mutable, so operations check again before they count.
    void validate() const;
    float effectiveNegativeThreshold(float baseThreshold) const;
    VadThresholds thresholds(float defaultThreshold) const;
    // Validates first.
    VadSampleCounts sampleCounts() const;
};

}  // namespace tessaro
