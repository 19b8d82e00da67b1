/*
 * Pins every fixed biasing constant and checks the defaults read from environment variables. The
 * pivot is read as an integer, the exponent and the rescue similarities as floats, and the rescue
 * switch as a word. Each reader falls back to its default when the text does not parse. Another
 * test checks that these values are read again at each access. The last one maps vocabulary size
 * to the rescorer's similarity tier.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace tessaro {
namespace {

using platform::foundation::ScopedEnvironment;
using C = ContextBiasingConstants;

TEST(ContextBiasingConstantsTest, FixedValues) {
    EXPECT_EQ(C::wildcardTokenId, -1);
    EXPECT_EQ(C::defaultBlankId, 1024);
    EXPECT_EQ(C::defaultMinSpotterScore, -15.0f);
    EXPECT_EQ(C::defaultMinVocabCtcScore, -12.0f);
    EXPECT_EQ(C::ctcTemperature, 1.0f);
    EXPECT_EQ(C::blankBias, 0.0f);
    EXPECT_EQ(C::minSimilarityFloor, 0.50f);
    EXPECT_EQ(C::defaultMinSimilarity, 0.52f);
    EXPECT_EQ(C::defaultMinCombinedConfidence, 0.54f);
    EXPECT_EQ(C::lengthRatioThreshold, 0.75f);
    EXPECT_EQ(C::shortWordSimilarity, 0.80f);
    EXPECT_EQ(C::stopwordSpanSimilarity, 0.85f);
    EXPECT_EQ(C::defaultCbw, 3.0f);
    EXPECT_EQ(C::defaultAlpha, 0.5f);
    EXPECT_EQ(C::defaultMarginSeconds, 0.1);
    EXPECT_EQ(C::largeVocabThreshold, 10);
    EXPECT_EQ(C::extraLargeVocabThreshold, 100);
    EXPECT_EQ(C::baselineTokenCountForThreshold, 3);
    EXPECT_EQ(C::thresholdRelaxationPerToken, 1.0f);
    EXPECT_EQ(C::defaultReferenceTokenCount, 3);
    EXPECT_TRUE(C::defaultUseAdaptiveThresholds);
    EXPECT_EQ(C::shortWordMaxLength, 4);
    EXPECT_FALSE(C::useBkTree);
    EXPECT_EQ(C::bkTreeMaxDistance, 3);
}

// A nullopt value unsets the variable for the scope, so each reader must return its built-in
// fallback.
TEST(ContextBiasingConstantsTest, UnsetVariablesGiveTheFallbacks) {
    ScopedEnvironment a("VESK_CBW_TAPER_PIVOT", std::nullopt);
    ScopedEnvironment b("VESK_CBW_TAPER_EXP", std::nullopt);
    ScopedEnvironment c("VESK_SPOTTER_MIN_SIM", std::nullopt);
    ScopedEnvironment d("VESK_SPOTTER_MIN_SIM_MULTI", std::nullopt);
    ScopedEnvironment e("VESK_SPOTTER_RESCUE", std::nullopt);
    EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), 1);
    EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), 2.0f);
    EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.0f);
    EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
    EXPECT_TRUE(C::defaultSpotterRescueEnabled());
}

TEST(ContextBiasingConstantsTest, PivotReader) {
    // Only an optional sign followed by digits is accepted. Surrounding spaces, decimals, words, a
    // bare or doubled sign and a value beyond int range all give the fallback 1.
    const struct { const char* value; int expected; } cases[] = {
        {"+3", 3}, {"-2", -2}, {"42", 42}, {" 3", 1}, {"3 ", 1}, {"3.0", 1}, {"three", 1},
        {"", 1}, {"+", 1}, {"-", 1}, {"+-3", 1}, {"99999999999999999999", 1},
    };
    for (const auto& c : cases) {
        ScopedEnvironment env("VESK_CBW_TAPER_PIVOT", std::string(c.value));
        EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), c.expected) << '"' << c.value << '"';
    }
}

TEST(ContextBiasingConstantsTest, ExponentReader) {
    // The whole string must parse as a float, in exponent or hex-float form. Surrounding spaces, a
    // comma decimal or letters give the fallback 2.0.
    const struct { const char* value; float expected; } cases[] = {
        {"1e1", 10.0f}, {"0x1p1", 2.0f}, {"-0.5", -0.5f}, {"1.5 ", 2.0f}, {" 1.5", 2.0f},
        {"", 2.0f}, {"abc", 2.0f}, {"1,5", 2.0f},
    };
    for (const auto& c : cases) {
        ScopedEnvironment env("VESK_CBW_TAPER_EXP", std::string(c.value));
        EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), c.expected) << '"' << c.value << '"';
    }
    // Infinity and NaN parse and are returned as they are, not replaced by the fallback.
    ScopedEnvironment inf("VESK_SPOTTER_MIN_SIM", std::string("inf"));
    EXPECT_TRUE(std::isinf(C::defaultSpotterRescueMinSimilarity()));
    ScopedEnvironment nan("VESK_SPOTTER_MIN_SIM_MULTI", std::string("nan"));
    EXPECT_TRUE(std::isnan(C::defaultSpotterRescueMultiWordMinSimilarity()));
}

TEST(ContextBiasingConstantsTest, RescueReader) {
    // On/yes/true/1 and off/no/false/0 are matched regardless of case. Any other text, including
    // "2", the empty string and " off" with a leading space, keeps the default true.
    const struct { const char* value; bool expected; } cases[] = {
        {"ON", true}, {"Yes", true}, {"true", true}, {"1", true}, {"Off", false}, {"no", false},
        {"FALSE", false}, {"0", false}, {"2", true}, {"", true}, {" off", true},
    };
    for (const auto& c : cases) {
        ScopedEnvironment env("VESK_SPOTTER_RESCUE", std::string(c.value));
        EXPECT_EQ(C::defaultSpotterRescueEnabled(), c.expected) << '"' << c.value << '"';
    }
}

TEST(ContextBiasingConstantsTest, ChangedVariableIsSeenAtTheNextAccess) {
    ScopedEnvironment env("VESK_SPOTTER_MIN_SIM", std::string("0.25"));
    EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.25f);
    // The override is made without a new scope, and the second read still sees it, so no value is
    // cached.
    platform::foundation::Environment::setOverride("VESK_SPOTTER_MIN_SIM", std::string("0.75"));
    EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.75f);
}

TEST(ContextBiasingConstantsTest, SizeTiers) {
    // The tiers are: up to 10 terms (including zero and negative counts) give 0.50, 11 to 100 give
    // 0.55, and above 100 give 0.60. The second field stays 4.5 in every case.
    const struct { int size; float minSimilarity; } cases[] = {
        {-1, 0.50f}, {0, 0.50f}, {10, 0.50f}, {11, 0.55f}, {100, 0.55f}, {101, 0.60f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(C::rescorerConfig(c.size), (C::VocabSizeConfig{c.minSimilarity, 4.5f})) << c.size;
    }
}

}  // namespace
}  // namespace tessaro
