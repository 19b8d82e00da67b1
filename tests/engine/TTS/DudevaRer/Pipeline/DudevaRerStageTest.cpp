/*
 * Checks that `allDudevaRerStages` holds the seven stages in pipeline order, with each stage's raw
 * value and bundle name. It also checks that parsing each raw value gives back the same stage.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerStage.hpp"

#include <gtest/gtest.h>

using namespace tessaro;

namespace {

TEST(DudevaRerStageTest, RawValuesAndBundles) {
    const std::vector<std::pair<const char*, const char*>> expected{
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"}};
    ASSERT_EQ(allDudevaRerStages.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const DudevaRerStage stage = allDudevaRerStages[index];
        EXPECT_EQ(rawValue(stage), expected[index].first);
        EXPECT_EQ(bundleName(stage), expected[index].second);
        EXPECT_EQ(dudevaRerStageFromRawValue(expected[index].first), stage);
    }
    // Parsing is case-sensitive: `PostAlbert` yields no stage, while `postAlbert` does.
    EXPECT_EQ(dudevaRerStageFromRawValue("PostAlbert"), std::nullopt);
    EXPECT_EQ(dudevaRerStageFromRawValue("postAlbert"), DudevaRerStage::postAlbert);
}

}  // namespace
