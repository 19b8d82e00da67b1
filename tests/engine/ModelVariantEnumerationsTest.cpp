#include <gtest/gtest.h>

#include "engine/ASR/Canary/CanaryPrecision.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "engine/Diarizer/Sortformer/SortformerConfig.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeVariant.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"
#include "engine/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "engine/TTS/Zudoror/InflectConstants.hpp"

namespace tessaro {
namespace {

// Raw values in declaration order round-trip, and parsing is exact.
template <typename Enum, std::size_t N, typename Parse>
void expectRawValues(const std::array<Enum, N>& all, const std::array<std::string_view, N>& raw, Parse parse) {
    for (std::size_t index = 0; index < N; ++index) {
        EXPECT_EQ(rawValue(all[index]), raw[index]);
        EXPECT_EQ(parse(raw[index]), all[index]);
        EXPECT_EQ(parse(std::string(raw[index]) + " "), std::nullopt);
    }
    EXPECT_EQ(parse(""), std::nullopt);
}

TEST(UnifiedEncoderPrecisionTest, RawValues) {
    expectRawValues(allUnifiedEncoderPrecisions, {"int8", "fp16"}, unifiedEncoderPrecisionFromRawValue);
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("INT8"), std::nullopt);
    EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("float16"), std::nullopt);
}

TEST(CanaryPrecisionTest, RawValuesAndBundles) {
    expectRawValues(allCanaryPrecisions, {"int4", "fp16", "int8"}, canaryPrecisionFromRawValue);
    EXPECT_EQ(encoderFileName(CanaryPrecision::fp16), "Encoder");
    EXPECT_EQ(decoderFileName(CanaryPrecision::int8), "DecoderInt8");
}

TEST(LocalVqeVariantTest, RawValuesAndChunks) {
    expectRawValues(allLocalVqeVariants, {"v1.3", "v1.2"}, localVqeVariantFromRawValue);
    expectRawValues(allLocalVqeChunks, {"16ms", "256ms"}, localVqeChunkFromRawValue);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::realtime16ms), 256);
    EXPECT_EQ(samplesPerCall(LocalVqeChunk::batch256ms), 4096);
    EXPECT_EQ(framesPerCall(LocalVqeChunk::batch256ms), 16);
}

TEST(PocketTtsModelPlacementTest, RawValues) {
    expectRawValues(allPocketTtsModelPlacements, {"gpu", "ane", "ane-state"}, pocketTtsModelPlacementFromRawValue);
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("aneState"), std::nullopt);
}

TEST(ChatterboxNanoOutputCapacityTest, RawValuesBucketsAndBudget) {
    expectRawValues(allChatterboxNanoOutputCapacities, {"standard", "extended"},
                    chatterboxNanoOutputCapacityFromRawValue);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("Extended"), std::nullopt);
    EXPECT_EQ(melFrameBucket(ChatterboxNanoOutputCapacity::extended), 2000);
    EXPECT_EQ(generationBudget(ChatterboxNanoOutputCapacity::standard, 150), 347);
    EXPECT_EQ(generationBudget(ChatterboxNanoOutputCapacity::extended, 150), 847);
    EXPECT_EQ(generationBudget(ChatterboxNanoOutputCapacity::standard, 497), 0);
    EXPECT_EQ(generationBudget(ChatterboxNanoOutputCapacity::standard, std::numeric_limits<int>::min()),
              std::numeric_limits<int>::max());
}

TEST(SortformerConfigTest, PresetsAndDerivedSizes) {
    const auto& fast = SortformerConfig::fastV2_1();
    EXPECT_EQ(SortformerConfig::defaultPreset(), fast);
    EXPECT_FLOAT_EQ(fast.frameDurationSeconds(), 0.08F);
    EXPECT_EQ(fast.chunkMelFrames(), 112);
    EXPECT_EQ(fast.coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::highContextV2_1().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::balancedV2().spkcacheUpdatePeriod, 144);
    EXPECT_EQ(SortformerConfig::efficientV2_1().chunkLen, 25);
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_TRUE(SortformerConfig::balancedV2().isCompatible(SortformerConfig::balancedV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::efficientV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
}

TEST(SortformerConfigTest, InitialiserAppliesTheModelLimits) {
    using ModelNames::Sortformer::ModelPrecision;
    const SortformerConfig clamped(std::nullopt, ModelPrecision::fp16, 0, 1, 7, 10, 8, 100, 0.2F, 3, 0.25F, 0.05F,
                                   0.75F, 1.5F, 0.5F, false);
    EXPECT_EQ(clamped.chunkLen, 1);
    EXPECT_EQ(clamped.spkcacheUpdatePeriod, 11);
    EXPECT_EQ(clamped.spkcacheLen, 16);
    const SortformerConfig raised(std::nullopt, ModelPrecision::fp16, 6, 1, 7, 40, 188, 0, 0.2F, 3, 0.25F, 0.05F,
                                  0.75F, 1.5F, 0.5F, false);
    EXPECT_EQ(raised.spkcacheUpdatePeriod, 6);
}

TEST(InflectConstantsTest, FrameBucketsAscendToTheLargestFrameCount) {
    EXPECT_EQ(InflectConstants::frameBuckets, (std::array<int, 8>{256, 384, 512, 640, 768, 896, 1024, 2048}));
    EXPECT_EQ(InflectConstants::frameBuckets.back(), InflectConstants::maxFrames);
}

}  // namespace
}  // namespace tessaro
