#include "engine/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.hpp"

#include <gtest/gtest.h>

namespace N = tessaro::LuxTtsEnglishNormalizer;

TEST(LuxTtsEnglishNormalizerTest, Smoke) {
    EXPECT_EQ(N::normalizeNumbers("1984"), " nineteen eighty-four ");
}
