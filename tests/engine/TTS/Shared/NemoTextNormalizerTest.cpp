/*
 * Pins that the Nemo normalizer passes text through: each of the seven codes round-trips through
 * its raw value and leaves the sample text unchanged, codes match case-sensitively, and
 * isAvailable reports false.
 */
#include "engine/TTS/Shared/NemoTextNormalizer.hpp"

#include <gtest/gtest.h>

namespace nemo = tessaro::NemoTextNormalizer;

TEST(NemoTextNormalizerTest, ChangesNothingForAnyLanguage) {
    const std::string_view codes[] = {"en", "zh", "ja", "fr", "es", "de", "hi"};
    for (const auto code : codes) {
        const auto language = nemo::languageFromRawValue(code);
        ASSERT_TRUE(language.has_value()) << code;
        EXPECT_EQ(nemo::rawValue(*language), code);
        EXPECT_EQ(nemo::normalize("It costs $5.50 at 3pm, 12 km", *language), "It costs $5.50 at 3pm, 12 km");
    }
    EXPECT_FALSE(nemo::languageFromRawValue("EN").has_value());
    EXPECT_FALSE(nemo::languageFromRawValue("it").has_value());
    EXPECT_FALSE(nemo::isAvailable());
}
