/*
 * Tests the Nano token sampler on small logit vectors. sample rewrites the logits in place, in
 * order: temperature, then top-k, then top-p, then the repetition penalty. It then draws exactly
 * one value from the generator to pick among the survivors. The tests check the logits each step
 * leaves, that exactly one draw is made, that the result is fixed when one candidate remains, the
 * softmax proportions, and that equal inputs give equal tokens.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessaro {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t seed = 42;

// One sampler call with the exact logits it must leave behind; topK 0 and topP 1 disable those
// cuts.
struct Case {
    std::string name;
    std::vector<float> logits;
    std::vector<std::int64_t> generated;
    float temperature;
    std::int64_t topK;
    float topP;
    float penalty;
    std::vector<float> expected;  // the logits as the sampler leaves them
};

// NaN is matched as NaN and infinities exactly. Other values use gtest's four-ULP float
// comparison, since scaling can round.
void expectLogits(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i]));
        } else if (std::isinf(expected[i])) {
            EXPECT_EQ(actual[i], expected[i]);
        } else {
            EXPECT_FLOAT_EQ(actual[i], expected[i]);
        }
    }
}

TEST(ChatterboxNanoSamplerTest, EachStepLeavesTheLogitsAsExpectedAndDrawsOnce) {
    // In the penalty case, 3 / 1.2 = 2.5 and -3 × 1.2 = -3.6, and -inf stays. Tokens 0 and 1
    // appear twice in the history but are penalised once.
    const std::vector<Case> cases{
        {"neutral settings change nothing", {0.5F, 1.5F, -2}, {0, 1}, 1, 0, 1, 1, {0.5F, 1.5F, -2}},
        {"temperature 0 is ignored", {0.5F, 1.5F}, {}, 0, 0, 1, 1, {0.5F, 1.5F}},
        {"a negative temperature is ignored", {0.5F, 1.5F}, {}, -1, 0, 1, 1, {0.5F, 1.5F}},
        {"temperature 0.5 doubles", {0.5F, -1.5F}, {}, 0.5F, 0, 1, 1, {1, -3}},
        {"topP 0 keeps the lowest largest", {1, 3, 3, 2}, {}, 1, 0, 0, 1, {-inf, 3, -inf, -inf}},
        {"topK 1 keeps every tie of the maximum", {1, 3, 3, 2}, {}, 1, 1, 1, 1, {-inf, 3, 3, -inf}},
        {"topK 2 cuts the third", {2, 1, 0}, {}, 1, 2, 1, 1, {2, 1, -inf}},
        {"topK 2 then topP 0.5 keeps the first", {2, 1, 0}, {}, 1, 2, 0.5F, 1, {2, -inf, -inf}},
        {"topK at the logit count cuts nothing", {2, 1, 0}, {}, 1, 3, 1, 1, {2, 1, 0}},
        {"NaN is never cut by top-k", {nan, 1, 2, 3}, {}, 1, 2, 1, 1, {nan, -inf, 2, 3}},
        {"the penalty divides, multiplies and keeps -inf once per token",
         {3, -3, -inf, 1},
         {0, 1, 2, 0, 1},
         1,
         0,
         1,
         1.2F,
         {2.5F, -3.6F, -inf, 1}},
        {"the penalty comes after the cuts", {2, 1, 0}, {2}, 1, 2, 1, 1.2F, {2, 1, -inf}},
        {"every logit -inf", {-inf, -inf, -inf}, {}, 1, 1, 0.5F, 1.2F, {-inf, -inf, -inf}},
        {"no logits", {}, {3}, 0.8F, 1000, 0.95F, 1.2F, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logits = c.logits;
        // A fresh generator per case, so its state after the call shows how many draws were made.
        SplitMix64 rng(seed);
        const auto token =
            ChatterboxNanoSynthesizer::sample(logits, c.generated, c.temperature, c.topK, c.topP, c.penalty, rng);
        expectLogits(logits, c.expected);
        SplitMix64 once(seed);
        once.next();
        // Exactly one draw per call, even with no logits or every logit -inf.
        EXPECT_EQ(rng.state(), once.state());
        EXPECT_GE(token, 0);
        // Never negative; with no logits the only allowed result is 0.
        EXPECT_LT(token, std::max<std::int64_t>(static_cast<std::int64_t>(c.logits.size()), 1));
    }
}

// When the cuts leave one candidate, every seed gives it: index 0, the lowest-index tie 1, and 0
// when all are -inf.
TEST(ChatterboxNanoSamplerTest, OnlySurvivorsAreDrawnAndAllMinusInfinityGivesZero) {
    for (std::uint64_t s = 0; s < 50; ++s) {
        SplitMix64 rng(s);
        std::vector<float> logits{2, 1, 0};
        EXPECT_EQ(ChatterboxNanoSynthesizer::sample(logits, {}, 1, 2, 0.5F, 1, rng), 0);
        std::vector<float> ties{1, 3, 3, 2};
        EXPECT_EQ(ChatterboxNanoSynthesizer::sample(ties, {}, 1, 0, 0, 1, rng), 1);
        std::vector<float> none{-inf, -inf};
        EXPECT_EQ(ChatterboxNanoSynthesizer::sample(none, {}, 1, 0, 1, 1, rng), 0);
    }
}

TEST(ChatterboxNanoSamplerTest, NeutralSettingsSampleTheSoftmax) {
    // Weights 1/3 and 1: index 0 exactly when the scaled draw is at most the first weight.
    const float low = -std::log(3.0F);
    const float w0 = std::exp(low);
    for (std::uint64_t s = 0; s < 50; ++s) {
        std::vector<float> logits{low, 0};
        SplitMix64 rng(s);
        const auto token = ChatterboxNanoSynthesizer::sample(logits, {}, 1, 0, 1, 1, rng);
        SplitMix64 copy(s);
        // A copy from the same seed replays the single draw the sampler made; the weights sum to
        // 4/3.
        const float target = static_cast<float>(copy.uniform()) * (w0 + 1.0F);
        EXPECT_EQ(token, target - w0 <= 0 ? 0 : 1) << s;
    }
}

// A vocabulary of 6563 logits with repeating values in [0, 10] and the default sampling: the
// chosen token and the rewritten logits must both match.
TEST(ChatterboxNanoSamplerTest, TheSameSeedLogitsAndHistoryGiveTheSameToken) {
    std::vector<float> logits(6563);
    for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = static_cast<float>((i * 37) % 101) / 10.0F;
    const std::vector<std::int64_t> generated{5, 17, 6561};
    auto first = logits;
    auto second = logits;
    SplitMix64 a(7);
    SplitMix64 b(7);
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(first, generated, 0.8F, 1000, 0.95F, 1.2F, a),
              ChatterboxNanoSynthesizer::sample(second, generated, 0.8F, 1000, 0.95F, 1.2F, b));
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace tessaro
