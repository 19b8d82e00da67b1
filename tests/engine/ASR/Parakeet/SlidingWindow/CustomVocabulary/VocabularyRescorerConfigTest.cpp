/*
 * Checks VocabularyRescorerConfig: how adaptiveCbw scales a base boost by the term's token count,
 * and how defaultConfig reads its tuning and rescue settings from the environment.
 * ScopedRescorerEnvironment clears the four tuning variables and sets or clears the rescue one for
 * the life of a test. defaultConfig is fixed on first use, so each test sees only the environment
 * present at its first call.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerConfig.hpp"

#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace tessaro {
namespace {

using platform::foundation::ScopedEnvironment;

// Only the adaptive switch, taper pivot and exponent vary. The other arguments are held at 3, 0, 0
// and rescue on.
VocabularyRescorerConfig config(bool adaptive, int pivot, float exponent) {
    return VocabularyRescorerConfig(adaptive, 3, pivot, exponent, 0.0f, 0.0f, true);
}

// With adaptation off the base boost passes through. With pivot 4 and exponent 2, 2 tokens give
// (2/4)² = 0.25·w, and 0 or 1 tokens both give (1/4)² = w/16. With pivot 1, up to 3 tokens keep w,
// then the boost grows by 0.3 per doubling: 6 tokens give 1.3·w and 12 give 1.6·w.
TEST(VocabularyRescorerConfigTest, AdaptiveBoost) {
    const float w = 3.0f;
    const struct { VocabularyRescorerConfig config; int tokens; float expected; } cases[] = {
        {config(false, 4, 2.0f), 1, w}, {config(false, 4, 2.0f), 12, w},
        {config(true, 4, 2.0f), 2, 0.25f * w}, {config(true, 4, 2.0f), 0, w / 16.0f}, {config(true, 4, 2.0f), 1, w / 16.0f},
        {config(true, 4, 2.0f), 4, w * (1.0f + 0.3f * std::log2(4.0f / 3.0f))},
        {config(true, 1, 2.0f), 0, w}, {config(true, 1, 2.0f), 3, w}, {config(true, 1, 2.0f), 6, 1.3f * w},
        {config(true, 1, 2.0f), 12, 1.6f * w},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(c.config.adaptiveCbw(w, c.tokens), c.expected)
            << c.config.useAdaptiveThresholds << " pivot " << c.config.shortTermCbwTaperPivot << " tokens " << c.tokens;
    }
}

// The default is fixed on first use, and ctest runs each test in its own process.
struct ScopedRescorerEnvironment {
    // Each variable is overridden for the object's lifetime: the tuning ones unset, the rescue one
    // set to the given value or unset.
    explicit ScopedRescorerEnvironment(std::optional<std::string> rescue)
        : variables{std::make_unique<ScopedEnvironment>("VESK_CBW_TAPER_PIVOT", std::nullopt),
                    std::make_unique<ScopedEnvironment>("VESK_CBW_TAPER_EXP", std::nullopt),
                    std::make_unique<ScopedEnvironment>("VESK_SPOTTER_MIN_SIM", std::nullopt),
                    std::make_unique<ScopedEnvironment>("VESK_SPOTTER_MIN_SIM_MULTI", std::nullopt),
                    std::make_unique<ScopedEnvironment>("VESK_SPOTTER_RESCUE", std::move(rescue))} {}
    std::array<std::unique_ptr<ScopedEnvironment>, 5> variables;
};

TEST(VocabularyRescorerConfigTest, DefaultWithoutEnvironment) {
    const ScopedRescorerEnvironment environment(std::nullopt);
    EXPECT_EQ(VocabularyRescorerConfig::defaultConfig(), VocabularyRescorerConfig(true, 3, 1, 2.0f, 0.0f, 0.0f, true));
}

// An unparsable value leaves rescue at its default of on.
TEST(VocabularyRescorerConfigTest, DefaultKeepsRescueOnForAnUnparsableSetting) {
    const ScopedRescorerEnvironment environment("maybe");
    EXPECT_TRUE(VocabularyRescorerConfig::defaultConfig().spotterRescueEnabled);
}

// The first call reads "OFF" and fixes rescue off. The later "on" is ignored.
TEST(VocabularyRescorerConfigTest, DefaultIsFixedOnFirstUse) {
    {
        const ScopedRescorerEnvironment environment("OFF");
        EXPECT_FALSE(VocabularyRescorerConfig::defaultConfig().spotterRescueEnabled);
    }
    const ScopedRescorerEnvironment environment("on");
    EXPECT_FALSE(VocabularyRescorerConfig::defaultConfig().spotterRescueEnabled);
}

// The tuning values are parsed from text: pivot 4, exponent 1.5, and minimum similarities 0.6 and
// 0.7.
TEST(VocabularyRescorerConfigTest, DefaultReadsTheTuningVariables) {
    const ScopedRescorerEnvironment environment(std::nullopt);
    const ScopedEnvironment pivot("VESK_CBW_TAPER_PIVOT", "4");
    const ScopedEnvironment exponent("VESK_CBW_TAPER_EXP", "1.5");
    const ScopedEnvironment single("VESK_SPOTTER_MIN_SIM", "0.6");
    const ScopedEnvironment multi("VESK_SPOTTER_MIN_SIM_MULTI", "0.7");
    EXPECT_EQ(VocabularyRescorerConfig::defaultConfig(), VocabularyRescorerConfig(true, 3, 4, 1.5f, 0.6f, 0.7f, true));
}

}  // namespace
}  // namespace tessaro
