/*
 * Pins the value types around the diarizer. It checks DiarizerConfig defaults and PipelineTimings
 * totals, shares, bottleneck and JSON keys. It also checks ChunkEmbedding's JSON round trip and
 * rejection of bad input, the identity of each TimedSpeakerSegment, and the fixed texts of every
 * DiarizerError case.
 */
#include "engine/Diarizer/ChunkEmbedding.hpp"
#include "engine/Diarizer/DiarizerConfig.hpp"
#include "engine/Diarizer/PipelineTimings.hpp"
#include "engine/Diarizer/TimedSpeakerSegment.hpp"
#include "engine/Shared/DiarizerError.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace tessaro;

// A default-built config equals defaultConfig(), and each field holds the value listed here.
TEST(DiarizerConfigTest, NoArgumentsEqualsTheDefaultsInFieldOrder) {
    const DiarizerConfig config;
    EXPECT_EQ(config, DiarizerConfig::defaultConfig());
    EXPECT_FLOAT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(config.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(config.minSilenceGap, 0.5f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_FLOAT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_FLOAT_EQ(config.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(config.chunkOverlap, 0.0f);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
}

// Total processing is the sum of all six stages, 21. The inference total, 12, is the sum of the
// third to fifth values, 3 + 4 + 5. Segmentation is the third value, so its share is 3/21. The
// sixth value, 6, is the largest, so Post Processing is the bottleneck.
TEST(PipelineTimingsTest, SixStagesGiveTotalsPercentagesAndBottleneck) {
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(timings.totalInferenceSeconds, 12);
    EXPECT_EQ(timings.totalProcessingSeconds, 21);
    const auto percentages = timings.stagePercentages();
    EXPECT_EQ(percentages.size(), 6u);
    EXPECT_DOUBLE_EQ(percentages.at("Segmentation"), 100.0 * 3 / 21);
    EXPECT_EQ(timings.bottleneckStage(), "Post Processing");
}

// All zeros give no shares, and the first stage is named the bottleneck. Passing a total
// processing of -1 or NaN explicitly also removes every share.
TEST(PipelineTimingsTest, ZeroAndNonPositiveTotalsGiveNoPercentages) {
    const PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(PipelineTimings(1, 0, 0, 0, 0, 0, 0, -1).stagePercentages().empty());
    EXPECT_TRUE(PipelineTimings(1, 0, 0, 0, 0, 0, 0, nan).stagePercentages().empty());
}

// A tie goes to the earlier stage: Segmentation's 5 beats Post Processing's 5. A NaN never becomes
// the bottleneck and does not stop later stages from winning: in the last case Post Processing's 3
// beats the second stage's 2.
TEST(PipelineTimingsTest, BottleneckTiesAndNotANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PipelineTimings timings;
        const char* bottleneck;
    };
    const Case cases[] = {
        {PipelineTimings(0, 0, 5, 0, 5, 0), "Segmentation"},
        {PipelineTimings(nan, 1, 2, 3, 4, 5), "Model Compilation"},
        {PipelineTimings(1, nan, 0, 0, 0, 0), "Model Compilation"},
        {PipelineTimings(1, 2, nan, 0, 0, 3), "Post Processing"},
    };
    for (const auto& test : cases) EXPECT_EQ(test.timings.bottleneckStage(), test.bottleneck);
}

// The explicit totals 100 and 200 survive the round trip instead of being recomputed from the
// stages. Removing any one of the eight keys makes decoding throw.
TEST(PipelineTimingsTest, DecodingKeepsStoredTotalsAndNeedsAllEightKeys) {
    const PipelineTimings stored(1, 2, 3, 4, 5, 6, 100, 200);
    const auto decoded = PipelineTimings::decodeJson(stored.encodeJson());
    EXPECT_EQ(decoded, stored);
    const auto keys = nlohmann::json::parse(stored.encodeJson());
    EXPECT_EQ(keys.size(), 8u);
    for (const auto& [key, value] : keys.items()) {
        auto missing = keys;
        missing.erase(key);
        EXPECT_THROW(PipelineTimings::decodeJson(missing.dump()), std::invalid_argument) << key;
    }
}

// The encoding has exactly seven keys, and an empty rho128 is still written as an empty array.
TEST(ChunkEmbeddingTest, RoundTripsWithTheSevenKeys) {
    const ChunkEmbedding embedding{"3", 2, 1, 10.5, 12.25, {0.5f, -0.25f}, {}};
    const std::string json = embedding.encodeJson();
    EXPECT_EQ(ChunkEmbedding::decodeJson(json), embedding);
    const auto object = nlohmann::json::parse(json);
    EXPECT_EQ(object.size(), 7u);
    for (const char* key :
         {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds", "embedding256", "rho128"}) {
        EXPECT_TRUE(object.contains(key)) << key;
    }
    EXPECT_TRUE(object["rho128"].is_array());
    EXPECT_TRUE(object["rho128"].empty());
}

// Both a wrongly typed chunkIndex and a missing one are rejected with invalid_argument.
TEST(ChunkEmbeddingTest, RejectsMissingOrMistypedKeys) {
    auto object = nlohmann::json::parse(ChunkEmbedding{"1", 0, 0, 0, 1, {1.0f}, {2.0}}.encodeJson());
    object["chunkIndex"] = "zero";
    EXPECT_THROW(ChunkEmbedding::decodeJson(object.dump()), std::invalid_argument);
    object.erase("chunkIndex");
    EXPECT_THROW(ChunkEmbedding::decodeJson(object.dump()), std::invalid_argument);
}

// Equal arguments still give distinct ids. The duration is end − start: 4.0 − 1.5 = 2.5.
TEST(TimedSpeakerSegmentTest, EveryConstructionIsANewSegment) {
    const TimedSpeakerSegment a("1", {1.0f}, 1.5f, 4.0f, 0.5f);
    const TimedSpeakerSegment b("1", {1.0f}, 1.5f, 4.0f, 0.5f);
    EXPECT_NE(a.id, b.id);
    EXPECT_FLOAT_EQ(a.durationSeconds(), 2.5f);
}

TEST(DiarizerErrorTest, DescriptionsOfEveryCase) {
    using Case = DiarizerError::Case;
    struct Expected {
        Case errorCase;
        const char* text;
    };
    const Expected cases[] = {
        {Case::notInitialized, "Diarization system not initialized. Call initialize() first."},
        {Case::modelDownloadFailed, "Failed to download required models."},
        {Case::modelCompilationFailed, "Failed to compile CoreML models."},
        {Case::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."},
        {Case::invalidAudioData, "Invalid audio data provided."},
        {Case::memoryAllocationFailed, "Failed to allocate ANE-aligned memory."},
        {Case::invalidArrayBounds, "Array bounds exceeded for zero-copy view."},
    };
    // Every fixed case has its own text. processingFailed adds the "Processing failed: " prefix to
    // what(), while message() returns the bare text.
    for (const auto& expected : cases) EXPECT_STREQ(DiarizerError(expected.errorCase).what(), expected.text);
    const auto failed = DiarizerError::processingFailed("x");
    EXPECT_STREQ(failed.what(), "Processing failed: x");
    EXPECT_EQ(failed.errorCase(), Case::processingFailed);
    EXPECT_EQ(failed.message(), "x");
}
