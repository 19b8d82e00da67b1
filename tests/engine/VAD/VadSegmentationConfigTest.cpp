/*
 * Checks the VAD configuration types against fixed numbers: the default segmentation and model
 * settings, how the lower and upper speech thresholds are derived, how segment times in seconds
 * become sample indices, the zeroed initial model and stream states, and the error texts. A second
 * group builds configurations with one field out of range and expects std::invalid_argument with a
 * message that names that field, while the range edges and an unlimited maximum speech length are
 * accepted. A last group expects std::out_of_range when a segment's sample index or count cannot
 * fit in 64 bits.
 */
#include "engine/VAD/VadConfig.hpp"
#include "engine/VAD/VadError.hpp"
#include "engine/VAD/VadResult.hpp"
#include "engine/VAD/VadSegment.hpp"
#include "engine/VAD/VadSegmentationConfig.hpp"
#include "engine/VAD/VadStreamResult.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using tessaro::VadConfig;
using tessaro::VadError;
using tessaro::VadSegment;
using tessaro::VadSegmentationConfig;
using tessaro::VadState;
using tessaro::VadStreamState;

namespace {

// Starts from the defaults and sets only the explicit lower threshold, so each case below differs
// from the default in that one field.
VadSegmentationConfig withNegative(std::optional<float> negative) {
    VadSegmentationConfig config;
    config.negativeThreshold = negative;
    return config;
}

}  // namespace

TEST(VadSegmentationConfigTest, DefaultsThresholdsSegmentsStatesAndErrorTexts) {
    const auto config = VadSegmentationConfig::defaultConfig();
    EXPECT_EQ(config.minSpeechDuration, 0.15);
    EXPECT_EQ(config.minSilenceDuration, 0.75);
    EXPECT_EQ(config.maxSpeechDuration, 14.0);
    EXPECT_EQ(config.speechPadding, 0.1);
    EXPECT_EQ(config.silenceThresholdForSplit, 0.3f);
    EXPECT_FALSE(config.negativeThreshold);
    EXPECT_EQ(config.negativeThresholdOffset, 0.15f);
    EXPECT_EQ(config.minSilenceAtMaxSpeech, 0.098);
    EXPECT_TRUE(config.useMaxPossibleSilenceAtMaxSpeech);
    EXPECT_EQ(VadConfig::defaultConfig().defaultThreshold, 0.85f);
    EXPECT_EQ(VadConfig::defaultConfig().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

    struct Case {
        std::string name;
        std::function<double()> actual;
        double expected;
    };
    const VadSegment segment{1.5, 2.0};
    // The expected values trace as follows. The default lower is 0.85 - 0.15 offset = 0.7. For
    // base 0.1, 0.1 - 0.15 is negative, so the floor 0.01 applies. An explicit lower is used
    // whatever the base. With an explicit lower, the upper is that lower plus the offset, capped
    // at 1, so 0.5 gives 0.65 and 0.9 gives 1.0. The segment from 1.5 to 2.0 s at 16000 Hz spans
    // samples 24000 to 32000. 0.00009 s is 1.44 samples, truncated to 1.
    const std::vector<Case> cases{
        {"lower of 0.85", [] { return VadSegmentationConfig().effectiveNegativeThreshold(0.85f); }, 0.7f},
        {"floor at 0.01", [] { return VadSegmentationConfig().effectiveNegativeThreshold(0.1f); }, 0.01f},
        {"explicit lower", [] { return withNegative(0.4f).effectiveNegativeThreshold(0.85f); }, 0.4f},
        {"explicit lower, other base", [] { return withNegative(0.4f).effectiveNegativeThreshold(0.1f); }, 0.4f},
        {"pair: upper default", [] { return VadSegmentationConfig().thresholds(0.85f).upper; }, 0.85f},
        {"pair: lower default", [] { return VadSegmentationConfig().thresholds(0.85f).lower; }, 0.7f},
        {"pair: capped upper", [] { return withNegative(0.9f).thresholds(0.85f).upper; }, 1.0f},
        {"pair: capped lower", [] { return withNegative(0.9f).thresholds(0.85f).lower; }, 0.9f},
        {"pair: 0.5 lower gives 0.65", [] { return withNegative(0.5f).thresholds(0.2f).upper; }, 0.65f},
        {"segment duration", [&] { return segment.duration(); }, 0.5},
        {"segment start sample", [&] { return static_cast<double>(segment.startSample(16000)); }, 24000},
        {"segment end sample", [&] { return static_cast<double>(segment.endSample(16000)); }, 32000},
        {"segment sample count", [&] { return static_cast<double>(segment.sampleCount(16000)); }, 8000},
        {"truncation toward zero", [] { return static_cast<double>(VadSegment{0.00009, 1}.startSample(16000)); }, 1},
        {"hidden length", [] { return static_cast<double>(VadState::initial().hiddenState.size()); }, 128},
        {"cell length", [] { return static_cast<double>(VadState::initial().cellState.size()); }, 128},
        {"context length", [] { return static_cast<double>(VadState::initial().context.size()); }, 64},
        {"stream starts at 0", [] { return static_cast<double>(VadStreamState::initial().processedSamples); }, 0},
    };
    // EXPECT_FLOAT_EQ converts both sides to float and allows four units in the last place, so a
    // float constant such as 0.7f can match a result returned as double.
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.actual(), c.expected) << c.name;

    const auto initial = VadState::initial();
    for (const auto* values : {&initial.hiddenState, &initial.cellState, &initial.context}) {
        for (float value : *values) EXPECT_EQ(value, 0.0f);
    }
    // A fresh stream holds the same zeroed model state, is not inside speech and has no pending
    // silence end.
    const auto stream = VadStreamState::initial();
    EXPECT_EQ(stream.modelState, initial);
    EXPECT_FALSE(stream.triggered);
    EXPECT_FALSE(stream.tempEndSample);

    EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
    EXPECT_STREQ(VadError::modelProcessingFailed("No VAD output").what(), "Model processing failed: No VAD output");
}

TEST(VadSegmentationConfigTest, ValuesOutsideTheirRangesAreRefusedNamingTheField) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string field;
        std::function<VadSegmentationConfig()> make;
    };
    const auto make = [](double minSpeech, double minSilence, double maxSpeech, double padding, float split,
                         std::optional<float> negative, float offset, double atMax) {
        return [=] {
            return VadSegmentationConfig(minSpeech, minSilence, maxSpeech, padding, split, negative, offset, atMax, true);
        };
    };
    // A field is refused when it is negative, NaN, infinite where a finite value is needed, or so
    // large that its sample count would not fit: 1e300 seconds of silence and 1e16 seconds of
    // speech are both refused.
    const std::vector<Case> refused{
        {"minSpeechDuration", make(-0.1, 0.75, 14, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"minSpeechDuration", make(nan, 0.75, 14, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"minSilenceDuration", make(0.15, infinity, 14, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"minSilenceDuration", make(0.15, 1e300, 14, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"maxSpeechDuration", make(0.15, 0.75, 0, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"maxSpeechDuration", make(0.15, 0.75, -infinity, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"maxSpeechDuration", make(0.15, 0.75, nan, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"maxSpeechDuration", make(0.15, 0.75, 1e16, 0.1, 0.3f, {}, 0.15f, 0.098)},
        {"speechPadding", make(0.15, 0.75, 14, -1, 0.3f, {}, 0.15f, 0.098)},
        {"speechPadding", make(0.15, 0.75, 14, 1e15, 0.3f, {}, 0.15f, 0.098)},
        {"silenceThresholdForSplit", make(0.15, 0.75, 14, 0.1, 1.5f, {}, 0.15f, 0.098)},
        {"silenceThresholdForSplit", make(0.15, 0.75, 14, 0.1, nanF, {}, 0.15f, 0.098)},
        {"negativeThreshold", make(0.15, 0.75, 14, 0.1, 0.3f, -0.1f, 0.15f, 0.098)},
        {"negativeThreshold", make(0.15, 0.75, 14, 0.1, 0.3f, nanF, 0.15f, 0.098)},
        {"negativeThresholdOffset", make(0.15, 0.75, 14, 0.1, 0.3f, {}, -0.01f, 0.098)},
        {"negativeThresholdOffset", make(0.15, 0.75, 14, 0.1, 0.3f, {}, nanF, 0.098)},
        {"minSilenceAtMaxSpeech", make(0.15, 0.75, 14, 0.1, 0.3f, {}, 0.15f, nan)},
    };
    // Each case must throw, and the message must contain the field's name; a construction that
    // succeeds is reported as a failure under that name.
    for (const auto& c : refused) {
        try {
            c.make();
            ADD_FAILURE() << c.field << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
    // The edges of every range, and no limit on speech, are valid.
    EXPECT_NO_THROW(make(0, 0, infinity, 0, 0, 0.0f, 0, 0)());
    // A maximum speech length as small as 1e-9 s is accepted, and the split and lower thresholds
    // may both be exactly 1.
    EXPECT_NO_THROW(make(0, 0, 1e-9, 0, 1, 1.0f, 0, 0)());
    const double most = VadSegmentationConfig::maxCountableSeconds;
    // At maxCountableSeconds every duration is still countable, and the padding comes to exactly
    // 2^62 samples.
    const auto counts = VadSegmentationConfig(most, most, most, most, 1, {}, 0, most, false).sampleCounts();
    EXPECT_EQ(counts.pad, std::int64_t{1} << 62);
    // An infinite maximum speech length counts to an empty value rather than a number, so there is
    // no limit to count.
    EXPECT_FALSE(VadSegmentationConfig(0.15, 0.75, infinity, 0.1, 0.3f, {}, 0.15f, 0.098, true).sampleCounts().maxSpeech);

    // Fields changed after construction are checked when counted.
    VadSegmentationConfig changed;
    changed.speechPadding = nan;
    EXPECT_THROW(changed.sampleCounts(), std::invalid_argument);
}

TEST(VadSegmentationConfigTest, SegmentSamplesBeyondSixtyFourBitsAreRefused) {
    // 1e300 seconds times 16000 and an infinite end both exceed the int64 range, and NaN has no
    // integer value at all.
    EXPECT_THROW(VadSegment({1e300, 1e301}).startSample(16000), std::out_of_range);
    EXPECT_THROW(VadSegment({0, std::numeric_limits<double>::infinity()}).endSample(16000), std::out_of_range);
    EXPECT_THROW(VadSegment({std::nan(""), 1}).sampleCount(16000), std::out_of_range);
    // Each endpoint, plus or minus 5e14 s, is 8e18 samples and fits below the int64 maximum of
    // about 9.22e18, but the count between them is 1.6e19 and does not.
    EXPECT_THROW(VadSegment({-5e14, 5e14}).sampleCount(16000), std::out_of_range);
    // Negative times are not refused as such: -1.5 s maps to sample -24000.
    EXPECT_EQ(VadSegment({-1.5, 0}).startSample(16000), -24000);
}
