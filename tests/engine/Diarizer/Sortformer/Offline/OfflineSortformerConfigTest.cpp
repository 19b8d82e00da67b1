/*
 * Checks the offlineV2_1 preset: fp16, 100 output frames of overlap, 0.08 s frames and 3072 mel
 * frames per window. It also checks that the constructor's second argument sets the overlap.
 */
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(OfflineSortformerConfigTest, PresetAndDerivedSizes) {
    const auto& preset = OfflineSortformerConfig::offlineV2_1();
    EXPECT_EQ(preset.precision, ModelNames::Sortformer::ModelPrecision::fp16);
    EXPECT_EQ(preset.overlapOutputFrames, 100);
    EXPECT_EQ(preset.frameDurationSeconds(), 0.08F);
    EXPECT_EQ(preset.windowMelFrames(), 3072);
    EXPECT_EQ(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::palettized, 7).overlapOutputFrames, 7);
}
