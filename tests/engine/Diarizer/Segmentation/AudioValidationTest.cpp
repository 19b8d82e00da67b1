/*
 * Checks AudioValidation. validateAudio reports duration at 16000 samples per second and collects
 * its issues in a fixed order. validateEmbedding accepts only finite vectors whose norm is above
 * 0.1.
 */
#include "engine/Diarizer/Segmentation/AudioValidation.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tessaro;

TEST(AudioValidationTest, AudioIssuesInOrder) {
    struct Case {
        std::vector<float> samples;
        bool isValid;
        float duration;
        std::vector<std::string> issues;
    };
    const Case cases[] = {
        {std::vector<float>(8000, 0.5f), false, 0.5f, {"Audio too short (minimum 1 second)"}},
        {{}, false, 0, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
        {std::vector<float>(32000, 0.009f), false, 2, {"Audio too quiet or silent"}},
        {std::vector<float>(16000, 0.01f), true, 1, {}},
    };
    const AudioValidation validation;
    for (const auto& test : cases) {
        const auto result = validation.validateAudio(test.samples);
        EXPECT_EQ(result.isValid, test.isValid) << test.samples.size();
        EXPECT_FLOAT_EQ(result.durationSeconds, test.duration);
        EXPECT_EQ(result.issues, test.issues);
    }
}

TEST(AudioValidationTest, EmbeddingNeedsFiniteValuesAndANormAboveOneTenth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> embedding;
        bool valid;
    };
    const Case cases[] = {
        {{0.05f, 0.05f}, false}, {{0.1f, 0.1f}, true}, {{0.1f, nan}, false},
        {{1.0f, inf}, false},    {{}, false},          {{0.1f}, false},
    };
    const AudioValidation validation;
    for (const auto& test : cases) EXPECT_EQ(validation.validateEmbedding(test.embedding), test.valid);
}
