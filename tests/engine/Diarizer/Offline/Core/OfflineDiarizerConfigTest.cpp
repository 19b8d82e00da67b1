/*
 * Checks OfflineDiarizerConfig and its errors. It covers the default values, the order in which
 * validate checks its rules and the exact text of each failure, the inclusive edges, and the
 * sample counts derived from window and step. It also covers how withSpeakers swaps exact and
 * bounded speaker counts, how the flat initialiser and the setters reach the nested sections, and
 * the wording OfflineDiarizationError adds to each case.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include "engine/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace tessaro;
using Case = OfflineDiarizationError::Case;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One broken rule: a label for the trace, the change that breaks it, and the error case and text
// validate must report.
struct Violation {
    const char* rule;
    std::function<void(OfflineDiarizerConfig&)> change;
    Case expectedCase;
    std::string text;
};

// Passes only when validate throws OfflineDiarizationError with the expected case and raw text.
// what() must also equal description(case, text). An exception of any other type escapes and fails
// the test, and a normal return is reported as acceptance.
void expectFailure(const OfflineDiarizerConfig& config, Case expectedCase, const std::string& text) {
    try {
        config.validate();
        ADD_FAILURE() << "accepted; expected " << text;
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), expectedCase) << text;
        EXPECT_EQ(error.text(), text);
        EXPECT_EQ(error.what(), OfflineDiarizationError::description(expectedCase, text));
    }
}

}  // namespace

TEST(OfflineDiarizerConfig, DefaultIsTheCommunityPresetAndValid) {
    const auto config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_NO_THROW(config.validate());
    EXPECT_EQ(config.segmentation.windowDurationSeconds, 10.0);
    EXPECT_EQ(config.segmentation.sampleRate, 16000);
    EXPECT_EQ(config.segmentation.stepRatio, 0.2);
    EXPECT_EQ(config.embedding.batchSize, 32);
    EXPECT_TRUE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.embedding.skipStrategy, EmbeddingSkipStrategy::none());
    EXPECT_EQ(config.clustering.threshold, 0.6);
    EXPECT_EQ(config.clustering.warmStartFa, 0.07);
    EXPECT_EQ(config.clustering.warmStartFb, 0.8);
    EXPECT_FALSE(config.clustering.numSpeakers.has_value());
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_EQ(config.vbx.maxIterations, 20);
    EXPECT_EQ(config.vbx.convergenceTolerance, 0.0001);
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.1);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_FALSE(config.exportSettings.embeddingsPath.has_value());
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    // Window samples are 10 s × 16000 Hz = 160000. The step is 0.2 of the window, 0.2 × 160000 =
    // 32000.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
}

TEST(OfflineDiarizerConfig, EveryRuleInOrderWithItsText) {
    // Each change starts from a valid default config and breaks exactly one rule. The texts pin
    // the number formatting. A double holding a whole number prints with ".0" (0 as 0.0, -1 as
    // -1.0), the int iteration count prints as -1, and NaN prints as nan. A NaN fails both the
    // positive and the ">= 0" checks. The window case gives 200000 s × 16000 Hz = 3200000000
    // samples, above 2^31 = 2147483648.
    const std::vector<Violation> rules{
        {"threshold", [](auto& c) { c.clustering.threshold = 0; }, Case::invalidConfiguration,
         "clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold above 2", [](auto& c) { c.clustering.threshold = 2.5; }, Case::invalidConfiguration,
         "clustering.threshold must be within (0, 2], got 2.5"},
        {"Fa", [](auto& c) { c.clustering.warmStartFa = -1; }, Case::invalidConfiguration,
         "clustering warm-start Fa/Fb must be positive (Fa=-1.0, Fb=0.8)"},
        {"Fb", [](auto& c) { c.clustering.warmStartFb = nan; }, Case::invalidConfiguration,
         "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=nan)"},
        {"window", [](auto& c) { c.segmentation.windowDurationSeconds = nan; }, Case::invalidConfiguration,
         "segmentation.windowDurationSeconds must be positive, got nan"},
        {"sample rate", [](auto& c) { c.segmentation.sampleRate = 0; }, Case::invalidConfiguration,
         "sampleRate must be positive"},
        {"step", [](auto& c) { c.segmentation.stepRatio = 1.5; }, Case::invalidConfiguration,
         "segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, Case::invalidBatchSize,
         "embeddingBatchSize must be > 0"},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; }, Case::invalidBatchSize,
         "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"iterations", [](auto& c) { c.vbx.maxIterations = -1; }, Case::invalidConfiguration,
         "maxVBxIterations must be > 0, got -1"},
        {"tolerance", [](auto& c) { c.vbx.convergenceTolerance = 0; }, Case::invalidConfiguration,
         "convergenceTolerance must be positive"},
        {"min segment", [](auto& c) { c.embedding.minSegmentDurationSeconds = -0.5; }, Case::invalidConfiguration,
         "embedding.minSegmentDuration must be >= 0"},
        {"min gap", [](auto& c) { c.postProcessing.minGapDurationSeconds = nan; }, Case::invalidConfiguration,
         "minGapDuration must be >= 0"},
        {"re-embed", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -2; }, Case::invalidConfiguration,
         "zeroVoteReembed.minDurationSeconds must be >= 0, got -2.0"},
        {"min on", [](auto& c) { c.segmentation.minDurationOn = -1; }, Case::invalidConfiguration,
         "segmentation.minDurationOn must be >= 0"},
        {"min off", [](auto& c) { c.segmentation.minDurationOff = -1; }, Case::invalidConfiguration,
         "segmentation.minDurationOff must be >= 0"},
        {"onset", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Case::invalidConfiguration,
         "speechOnsetThreshold must be within [0, 1], got 1.5"},
        {"offset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Case::invalidConfiguration,
         "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"window samples", [](auto& c) { c.segmentation.windowDurationSeconds = 200000; }, Case::invalidConfiguration,
         "segmentation.windowDurationSeconds × sampleRate must be below 2^31 samples, got 3200000000.0"},
    };
    // A fresh config per rule keeps the other rules satisfied, so the failure comes from the one
    // change.
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.rule);
        OfflineDiarizerConfig config;
        rule.change(config);
        expectFailure(config, rule.expectedCase, rule.text);
    }
}

// Three rules are broken at once, but only the threshold failure is reported. validate therefore
// stops at its first failing check, and the threshold check runs before the batch and onset
// checks.
TEST(OfflineDiarizerConfig, OnlyTheFirstFailureIsReported) {
    OfflineDiarizerConfig config;
    config.clustering.threshold = 3;
    config.embedding.batchSize = 0;
    config.segmentation.speechOnsetThreshold = 7;
    expectFailure(config, Case::invalidConfiguration, "clustering.threshold must be within (0, 2], got 3.0");
}

// These edges must be accepted. Threshold 2 is the closed end of (0, 2], step 1 is the closed end
// of (0, 1], and batch sizes 1 and 32 are the ends of the allowed range. An offset equal to the
// onset, onset 1 with offset 0, and zero for every minimum duration must also pass.
TEST(OfflineDiarizerConfig, BoundaryValuesPass) {
    const std::vector<std::pair<const char*, std::function<void(OfflineDiarizerConfig&)>>> accepted{
        {"threshold 2", [](auto& c) { c.clustering.threshold = 2; }},
        {"step 1", [](auto& c) { c.segmentation.stepRatio = 1; }},
        {"batch 32", [](auto& c) { c.embedding.batchSize = 32; }},
        {"batch 1", [](auto& c) { c.embedding.batchSize = 1; }},
        {"offset equal to onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.5f; }},
        {"onset 1, offset 0",
         [](auto& c) {
             c.segmentation.speechOnsetThreshold = 1;
             c.segmentation.speechOffsetThreshold = 0;
         }},
        {"zero durations",
         [](auto& c) {
             c.embedding.minSegmentDurationSeconds = 0;
             c.postProcessing.minGapDurationSeconds = 0;
             c.zeroVoteReembed.minDurationSeconds = 0;
         }},
    };
    for (const auto& [name, change] : accepted) {
        SCOPED_TRACE(name);
        OfflineDiarizerConfig config;
        change(config);
        EXPECT_NO_THROW(config.validate());
    }
}

// 1 s at 16000 Hz gives 16000 window samples. A step ratio of 0.000001 gives 0.016 samples, which
// is raised to one sample rather than becoming zero.
TEST(OfflineDiarizerConfig, StepNeverFallsBelowOneSample) {
    OfflineDiarizerConfig config;
    config.segmentation.windowDurationSeconds = 1;
    config.segmentation.stepRatio = 0.000001;
    EXPECT_EQ(config.samplesPerWindow(), 16000);
    EXPECT_EQ(config.samplesPerStep(), 1);
}

// withSpeakers(n) sets the exact count and clears the min/max bounds. withSpeakers(min, max)
// clears the exact count. Each call is made on a const value, so it returns a new config and
// leaves the receiver unchanged.
TEST(OfflineDiarizerConfig, SpeakerCountsReplaceEachOther) {
    const auto exact = OfflineDiarizerConfig().withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    const auto bounded = exact.withSpeakers(2, 4);
    EXPECT_FALSE(bounded.clustering.numSpeakers.has_value());
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 4);
    const auto again = bounded.withSpeakers(3);
    EXPECT_EQ(again.clustering.numSpeakers, 3);
    EXPECT_FALSE(again.clustering.minSpeakers.has_value());
    EXPECT_FALSE(again.clustering.maxSpeakers.has_value());
}

// Designated initialisers must follow the flat struct's declaration order. Fields left unnamed
// keep their defaults, which the checks on constrainedAssignment, zeroVoteReembed and
// exposeChunkEmbeddings confirm.
TEST(OfflineDiarizerConfig, FlatInitialiserAndViewsReachTheNestedFields) {
    const auto config = OfflineDiarizerConfig::fromFlat({.clusteringThreshold = 0.7,
                                                          .Fa = 0.1,
                                                          .Fb = 0.9,
                                                          .windowDuration = 5,
                                                          .sampleRate = 8000,
                                                          .segmentationStepRatio = 0.5,
                                                          .embeddingBatchSize = 8,
                                                          .embeddingExcludeOverlap = false,
                                                          .embeddingSkipStrategy = EmbeddingSkipStrategy::maskSimilarity(0.9f),
                                                          .minSegmentDuration = 0.5,
                                                          .minGapDuration = 0.2,
                                                          .exclusiveSegments = false,
                                                          .speechOnsetThreshold = 0.6f,
                                                          .speechOffsetThreshold = 0.4f,
                                                          .segmentationMinDurationOn = 0.3,
                                                          .segmentationMinDurationOff = 0.25,
                                                          .maxVBxIterations = 7,
                                                          .convergenceTolerance = 0.01,
                                                          .embeddingExportPath = "/tmp/e.json"});
    EXPECT_EQ(config.clustering.threshold, 0.7);
    EXPECT_EQ(config.clustering.warmStartFa, 0.1);
    EXPECT_EQ(config.clustering.warmStartFb, 0.9);
    EXPECT_EQ(config.segmentation.windowDurationSeconds, 5);
    EXPECT_EQ(config.segmentation.sampleRate, 8000);
    EXPECT_EQ(config.segmentation.stepRatio, 0.5);
    EXPECT_EQ(config.embedding.batchSize, 8);
    EXPECT_FALSE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.embedding.skipStrategy, EmbeddingSkipStrategy::maskSimilarity(0.9f));
    EXPECT_EQ(config.embedding.minSegmentDurationSeconds, 0.5);
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.2);
    EXPECT_FALSE(config.postProcessing.exclusiveSegments);
    EXPECT_EQ(config.segmentation.speechOnsetThreshold, 0.6f);
    EXPECT_EQ(config.segmentation.speechOffsetThreshold, 0.4f);
    EXPECT_EQ(config.segmentation.minDurationOn, 0.3);
    EXPECT_EQ(config.segmentation.minDurationOff, 0.25);
    EXPECT_EQ(config.vbx.maxIterations, 7);
    EXPECT_EQ(config.vbx.convergenceTolerance, 0.01);
    EXPECT_EQ(config.exportSettings.embeddingsPath, "/tmp/e.json");
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_EQ(config.zeroVoteReembed, OfflineDiarizerConfig::ZeroVoteReembed::disabled());
    EXPECT_FALSE(config.exposeChunkEmbeddings);

    // The setters write into the nested sections, and the getters read back from them.
    // windowDuration is never set, so it returns the segmentation default of 10.
    OfflineDiarizerConfig views;
    views.setClusteringThreshold(1.5);
    views.setMaxVBxIterations(3);
    views.setEmbeddingExportPath("x.json");
    views.setSpeechOffsetThreshold(0.25f);
    EXPECT_EQ(views.clustering.threshold, 1.5);
    EXPECT_EQ(views.vbx.maxIterations, 3);
    EXPECT_EQ(views.exportSettings.embeddingsPath, "x.json");
    EXPECT_EQ(views.segmentation.speechOffsetThreshold, 0.25f);
    EXPECT_EQ(views.maxVBxIterations(), 3);
    EXPECT_EQ(views.windowDuration(), 10.0);
}

// Each factory prefixes its case's fixed phrase and a colon to the given text. noSpeechDetected
// takes no text and yields only its phrase.
TEST(OfflineDiarizationError, Descriptions) {
    const std::vector<std::pair<OfflineDiarizationError, std::string>> cases{
        {OfflineDiarizationError::modelNotLoaded("offline-diarizer"), "Model not loaded: offline-diarizer"},
        {OfflineDiarizationError::invalidConfiguration("x"), "Invalid configuration: x"},
        {OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0"),
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {OfflineDiarizationError::processingFailed("y"), "Processing failed: y"},
        {OfflineDiarizationError::exportFailed("z"), "Failed to export data: z"},
        {OfflineDiarizationError::noSpeechDetected(), "No speech detected in audio"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}
