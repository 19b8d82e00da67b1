/*
 * Checks segmentation settings and derives the detector's hysteresis thresholds and its durations
 * in 16 kHz samples. The constructor and sampleCounts both run validate, which throws
 * std::invalid_argument for the first bad field in declaration order; the threshold helpers do not
 * validate.
 */
#include "engine/VAD/VadSegmentationConfig.hpp"

#include "engine/VAD/VadSegment.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tessaro {

namespace {

// Counts are always taken at 16000 Hz; no rate is passed in.
constexpr double rate = 16000;

[[noreturn]] void refuse(const char* field, const char* range, double value) {
    std::ostringstream text;
    text << "VadSegmentationConfig." << field << " must be " << range << ", got " << value;
    throw std::invalid_argument(text.str());
}

void checkSeconds(const char* field, double value) {
    // The negated test also refuses NaN; the upper bound keeps twice any count within 64 bits for
    // the pad-plus-pad sums in segmentation.
    if (!(value >= 0 && value <= VadSegmentationConfig::maxCountableSeconds)) {
        refuse(field, "from 0 to 288230376151711 seconds", value);
    }
}

void checkProbability(const char* field, float value) {
    if (!(value >= 0 && value <= 1)) refuse(field, "from 0 to 1", value);
}

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeech, double minSilence, double maxSpeech, double padding,
                                             float splitThreshold, std::optional<float> negative, float offset,
                                             double minSilenceAtMax, bool useMaxPossible)
    : minSpeechDuration(minSpeech),
      minSilenceDuration(minSilence),
      maxSpeechDuration(maxSpeech),
      speechPadding(padding),
      silenceThresholdForSplit(splitThreshold),
      negativeThreshold(negative),
      negativeThresholdOffset(offset),
      minSilenceAtMaxSpeech(minSilenceAtMax),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossible) {
    validate();
}

void VadSegmentationConfig::validate() const {
    checkSeconds("minSpeechDuration", minSpeechDuration);
    checkSeconds("minSilenceDuration", minSilenceDuration);
    // Only +infinity means unlimited; -infinity and NaN fail the range check.
    const bool unlimited = std::isinf(maxSpeechDuration) && maxSpeechDuration > 0;
    if (!unlimited && !(maxSpeechDuration > 0 && maxSpeechDuration <= maxCountableSeconds)) {
        refuse("maxSpeechDuration", "above 0 and at most 288230376151711 seconds, or +infinity", maxSpeechDuration);
    }
    checkSeconds("speechPadding", speechPadding);
    checkProbability("silenceThresholdForSplit", silenceThresholdForSplit);
    if (negativeThreshold) checkProbability("negativeThreshold", *negativeThreshold);
    // NaN is refused; any finite or infinite value at or above 0 passes.
    if (!(negativeThresholdOffset >= 0)) refuse("negativeThresholdOffset", "at or above 0", negativeThresholdOffset);
    checkSeconds("minSilenceAtMaxSpeech", minSilenceAtMaxSpeech);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float lower = baseThreshold - negativeThresholdOffset;
    // Floored at 0.01: base 0.5 with the default offset 0.15 gives 0.35, and base 0.1 gives 0.01.
    return lower <= 0.01f ? 0.01f : lower;
}

VadThresholds VadSegmentationConfig::thresholds(float defaultThreshold) const {
    if (!negativeThreshold) return {defaultThreshold, effectiveNegativeThreshold(defaultThreshold)};
    // An explicit negative threshold also sets the upper one, offset above it and capped at 1,
    // ignoring the default: 0.3 gives about 0.45 and 0.3, and 0.9 gives 1.0 and 0.9.
    return {std::min(*negativeThreshold + negativeThresholdOffset, 1.0f), *negativeThreshold};
}

VadSampleCounts VadSegmentationConfig::sampleCounts() const {
    validate();
    VadSampleCounts counts;
    counts.minSpeech = truncatedSampleCount(minSpeechDuration, rate, "minSpeechDuration");
    counts.minSilence = truncatedSampleCount(minSilenceDuration, rate, "minSilenceDuration");
    // Left absent for +infinity, the only infinity validate accepts; 14 s gives 224000.
    if (!std::isinf(maxSpeechDuration)) {
        counts.maxSpeech = truncatedSampleCount(maxSpeechDuration, rate, "maxSpeechDuration");
    }
    counts.pad = truncatedSampleCount(speechPadding, rate, "speechPadding");
    counts.minSilenceAtMaxSpeech = truncatedSampleCount(minSilenceAtMaxSpeech, rate, "minSilenceAtMaxSpeech");
    return counts;
}

}  // namespace tessaro
