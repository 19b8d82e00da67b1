/*
 * Tests the Sortformer streaming config presets and their limits, the streaming state's buffers,
 * the error descriptions, and the frame counts of a streaming update result. Presets are compared
 * by value and by the sizes derived from them. A config built with out-of-range lengths must come
 * back with corrected values.
 */
#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "engine/Diarizer/Sortformer/StreamingUpdateResult.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

TEST(SortformerConfigTest, PresetsAndDerivedSizes) {
    EXPECT_EQ(SortformerConfig::defaultPreset(), SortformerConfig::fastV2_1());
    EXPECT_EQ(SortformerConfig::defaultPreset().modelVariant, Variant::fastV2_1);
    EXPECT_EQ(SortformerConfig::defaultPreset().frameDurationSeconds(), 0.08F);
    EXPECT_EQ(SortformerConfig::defaultPreset().chunkMelFrames(), 112);
    EXPECT_EQ(SortformerConfig::defaultPreset().coreFrames(), 48);
    // Both high-context versions share the 3048-frame chunk.
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::highContextV2_1().chunkMelFrames(), 3048);
}

TEST(SortformerConfigTest, CompatibilityFollowsTheCompiledShapes) {
    // Versions of one tier are compatible with each other; different tiers are not, even fast v2
    // against balanced v2.
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_TRUE(SortformerConfig::balancedV2().isCompatible(SortformerConfig::balancedV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
}

TEST(SortformerConfigTest, TheInitialiserAppliesTheModelsLimits) {
    const auto make = [](int chunkLen, int fifoLen, int spkcacheLen, int period) {
        return SortformerConfig(Variant::fastV2, ModelPrecision::fp16, chunkLen, 1, 7, fifoLen, spkcacheLen, period,
                                0.2F, 3, 0.25F, 0.05F, 0.75F, 1.5F, 0.5F, false);
    };
    // chunkLen 0 is raised to 1 and spkcacheLen 8 to 16; the update period 100 is lowered to
    // fifoLen + chunkLen = 10 + 1 = 11.
    const auto example = make(0, 10, 8, 100);
    EXPECT_EQ(example.chunkLen, 1);
    EXPECT_EQ(example.spkcacheUpdatePeriod, 11);
    EXPECT_EQ(example.spkcacheLen, 16);
    // spkcacheLen 10 is raised to 16 as well.
    EXPECT_EQ(make(6, 40, 10, 31).spkcacheLen, 16);
    // The period stays between chunkLen and fifoLen + chunkLen: 0 becomes 6, and 1000 becomes 40 +
    // 6 = 46.
    EXPECT_EQ(make(6, 40, 188, 0).spkcacheUpdatePeriod, 6);
    EXPECT_EQ(make(6, 40, 188, 1000).spkcacheUpdatePeriod, 46);
}

TEST(SortformerStreamingStateTest, StartsEmptyAndCleansUpToNothing) {
    SortformerStreamingState state(SortformerConfig::defaultPreset());
    // A new state holds a 512-value zero silence embedding and no predictions.
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0F));
    // Buffers are reserved up front: at least (188 + 31) × 512 floats for the speaker cache and
    // (40 + 6) × 512 for the FIFO.
    EXPECT_GE(state.spkcache.capacity(), (188u + 31) * 512);
    EXPECT_GE(state.fifo.capacity(), (40u + 6) * 512);
    EXPECT_FALSE(state.fifoPreds || state.spkcachePreds);
    state.fifoLength = 3;
    state.fifoPreds = std::vector<float>(12);
    // cleanup releases the embedding, zeroes the FIFO length and drops the predictions set just
    // above.
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.fifoPreds.has_value());
}

TEST(SortformerErrorTest, EveryCaseHasItsDescription) {
    const std::pair<SortformerError, std::string> cases[] = {
        {SortformerError::modelLoadFailed("m"), "Failed to load Sortformer model: m"},
        {SortformerError::preprocessorFailed("m"), "Preprocessor failed: m"},
        {SortformerError::inferenceFailed("m"), "Inference failed: m"},
        {SortformerError::invalidState("m"), "Invalid state: m"},
        {SortformerError::configurationError("m"), "Configuration error: m"},
        {SortformerError::insufficientChunkLength("m"), "Insufficient chunk length: m"},
        {SortformerError::insufficientPredsLength("m"), "Insufficient preds length: m"},
        {SortformerError::notInitialized(), "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::invalidAudioData(), "Invalid audio data provided."},
    };
    // Each factory puts its case's description before the message; the two cases without a message
    // have fixed text.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}

TEST(StreamingUpdateResultTest, CountsWholeFrames) {
    // With 4 values per frame, 24 confirmed values are 6 frames and 30 tentative values are 7,
    // with the half frame dropped.
    const StreamingUpdateResult result{std::vector<float>(24), std::vector<float>(30), 4};
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);
}
