/*
 * Checks the speech-token stage of ChatterboxSynthesizer against models scripted through Scripted.
 * It covers the exact embeddings the prefill and each decode step receive, how the guidance weight
 * moves the drawn tokens, and that bad languages and sampling values are rejected before any
 * prediction. It also covers the order of steps inside the static sample function and the heap
 * peak of a whole run. Scripted::script primes a run and Scripted records its calls, so a test
 * that runs twice calls Scripted::reset before scripting again. The sampling tests replay the
 * generator with afterDraws to prove how many draws each step takes.
 */
#include "tests/engine/TTS/Chatterbox/ChatterboxSynthesizerFixture.hpp"

#include "tests/support/HeapPeak.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace tessaro {
namespace {

using namespace chatterbox_test;

// Speech-token generation: inputs, guidance, budgets and the sampler.
class ChatterboxSynthesizerTest : public ChatterboxSynthesizerFixture {};

// The prefill gets two rows of 256 positions by hidden values: conditioning rows, then text rows,
// then two speech-start rows, then zeros. Only row 0 adds the text token embedding, so row 1
// carries the text positions alone.
TEST_F(ChatterboxSynthesizerTest, PrefillAndDecodeInputsValueByValue) {
    Scripted::script(0, {{5, 9, 11, 20, 30}});
    const auto ids = textIds("ab");
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = cb::conditioningRows;
    const std::int64_t length = c + n + 2;
    const auto result = run("ab");
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 9, 11, 20, 30}));
    EXPECT_EQ(result.speechTokenCount, 5);
    // Six draws for five tokens: the last draw ends the speech, so it is counted but never voiced
    // or fed to a decode step.
    EXPECT_EQ(result.drawnTokenCount, 6);

    const auto prefill = Scripted::prefillCalls().at(0);
    EXPECT_EQ(prefill.inputLen, length);
    for (std::int64_t b = 0; b < 2; ++b) {
        for (std::int64_t position = 0; position < 256; ++position) {
            for (std::int64_t k = 0; k < hidden; ++k) {
                float expected = 0;
                if (position < c) {
                    expected = cb::tableValue(4, position, k);
                } else if (position < c + n) {
                    const auto j = position - c;
                    expected = (b == 0 ? cb::tableValue(0, ids[static_cast<std::size_t>(j)], k) : 0.0F) +
                               cb::tableValue(2, j, k);
                } else if (position < c + n + 2) {
                    expected = cb::tableValue(1, 6561, k) + cb::tableValue(3, 0, k);
                }
                ASSERT_EQ(prefill.embeds[static_cast<std::size_t>((b * 256 + position) * hidden + k)], expected)
                    << "row " << b << " position " << position << " value " << k;
            }
        }
    }

    const auto decodes = Scripted::decodeCalls();
    const std::vector<int> drawn{5, 9, 11, 20, 30};
    ASSERT_EQ(decodes.size(), drawn.size());
    for (std::size_t s = 0; s < decodes.size(); ++s) {
        // Each decode step extends the length by one, so step s runs at length + s. It feeds back
        // the token drawn at step s with speech position s + 1, because position 0 went to the
        // start rows in the prefill. Both rows get the same embedding.
        EXPECT_EQ(decodes[s].curLen, length + static_cast<std::int64_t>(s));
        EXPECT_EQ(decodes[s].checksumError, 0);
        for (std::int64_t b = 0; b < 2; ++b) {
            for (std::int64_t k = 0; k < hidden; ++k) {
                ASSERT_EQ(decodes[s].embeds[static_cast<std::size_t>(b * hidden + k)],
                          cb::tableValue(1, drawn[s], k) + cb::tableValue(3, static_cast<std::int64_t>(s) + 1, k))
                    << "step " << s << " row " << b << " value " << k;
            }
        }
    }
}

// With cfgWeight 0 only the conditional row decides, so the scripted tokens come out as scripted.
// With greedy's guidance, the scripted unconditional row shifts every pick one higher, for example
// 5 to 6 and 30 to 31.
TEST_F(ChatterboxSynthesizerTest, GuidanceWeighsTheUnconditionalRow) {
    Scripted::script(0, {{5, 9, 11, 20, 30}, false, 0.1F, true});
    Sampling conditionalOnly = greedy;
    conditionalOnly.cfgWeight = 0;
    run("ab", conditionalOnly);
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 9, 11, 20, 30}));
    Scripted::reset();
    Scripted::script(0, {{5, 9, 11, 20, 30}, false, 0.1F, true});
    run("ab", greedy);
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{6, 10, 12, 21, 31}));
}

// The language is lower-cased before the check, so EN passes and ZH fails with payload zh. The
// reset before the failing run makes the zero prediction count cover that run alone.
TEST_F(ChatterboxSynthesizerTest, LanguagesAreLowerCasedAndCheckedBeforeAnyModelRuns) {
    Scripted::script(0, {{5, 9, 11, 20, 30}});
    EXPECT_NO_THROW(run(shared(), "ab", {}, "EN"));
    Scripted::reset();
    try {
        run(shared(), "ab", {}, "ZH");
        FAIL() << "zh was accepted";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::unsupportedLanguage);
        EXPECT_EQ(error.payload(), "zh");
    }
    EXPECT_EQ(Scripted::predictionCount(), 0U);
}

TEST_F(ChatterboxSynthesizerTest, UnusableSamplingValuesFailBeforeAnyModelRuns) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case spoils one field: NaN or an infinity, a third value of 0 or -1, or a fourth value
    // above 1. Every case must throw std::invalid_argument and none may reach a model.
    const std::vector<Sampling> cases{{nan, 0.8F, 2, 0.05F, 1}, {0.5F, nan, 2, 0.05F, 1}, {0.5F, 0.8F, inf, 0.05F, 1},
                                      {0.5F, 0.8F, 2, -inf, 1}, {0.5F, 0.8F, 2, 0.05F, nan}, {0.5F, 0.8F, 0, 0.05F, 1},
                                      {0.5F, 0.8F, -1, 0.05F, 1}, {0.5F, 0.8F, 2, 1.01F, 1}};
    for (const auto& sampling : cases) {
        EXPECT_THROW(run("ab", sampling), std::invalid_argument);
    }
    EXPECT_EQ(Scripted::predictionCount(), 0U);
}

// One call of ChatterboxSynthesizer::sample: its logits, the tokens already generated, the four
// sampling settings and the index it must return.
struct SampleCase {
    const char* name;
    std::vector<float> logits;
    Ids generated;
    float temperature;
    float repetitionPenalty;
    float minP;
    float topP;
    std::int64_t expected;
};

// Builds logits of the given size, zero except at the listed indices; for example, sparse(8194,
// {{6561, 3}, {100, 2}}) is 3 at 6561 and 2 at 100.
std::vector<float> sparse(std::size_t size, const std::map<std::size_t, float>& values) {
    std::vector<float> logits(size, 0.0F);
    for (const auto& [index, value] : values) logits[index] = value;
    return logits;
}

TEST_F(ChatterboxSynthesizerTest, SamplerStepsInOrderWithOneDrawPerCall) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Penalty 2 divides 6561's logit of 3 to 1.5, below 100's 2. A logit of -1 times 2 is -2,
    // below -1.5, so index 1 wins. Token 0 drawn twice is divided once, to 2, still above 1.5. In
    // the top-p case {1, 0, 1}, the tie goes to index 0.
    const std::vector<SampleCase> cases{
        {"the penalty lowers 6561 first", sparse(8194, {{6561, 3}, {100, 2}}), {6561}, 0, 2, 0, 1, 100},
        {"without a penalty 6561 stays best", sparse(8194, {{6561, 3}, {100, 2}}), {6561}, 0, 1, 0, 1, 6561},
        {"a negative logit is multiplied", {-1, -1.5F}, {0}, 0, 2, 0, 1, 1},
        {"a token drawn twice is penalised once", {4, 1.5F}, {0, 0}, 0, 2, 0, 1, 0},
        {"a temperature under 1e-6 is raised to it", {1, 2, 1.5F}, {}, -5, 1, 0, 1, 1},
        {"min-p keeps only the best", {1, 0, 0}, {}, 1, 1, 0.9F, 1, 0},
        {"top-p ties are ordered by index", {1, 0, 1}, {}, 1, 1, 0, 0.4F, 0},
        {"no positive probability draws 0", {nan, nan, nan}, {}, 1, 1, 0, 1, 0},
    };
    for (const auto& testCase : cases) {
        SplitMix64 rng(seed);
        auto logits = testCase.logits;
        EXPECT_EQ(ChatterboxSynthesizer::sample(logits, testCase.generated, testCase.temperature,
                                                testCase.repetitionPenalty, testCase.minP, testCase.topP, rng),
                  testCase.expected)
            << testCase.name;
        // Whatever decides the result, each call advances the generator by exactly one draw, so
        // later noise draws start from a known state.
        EXPECT_EQ(rng.state(), afterDraws(1).state()) << testCase.name;
    }
}

// sample leaves its final probabilities in the logits vector, which the checks below read back.
TEST_F(ChatterboxSynthesizerTest, SamplerKeepsTheMinPAndTopPMassAndWalksTheUniformDraw) {
    // Probabilities 1/2, 1/4, 1/8, 1/8.
    std::vector<float> logits{std::log(4.0F), std::log(2.0F), 0, 0};
    SplitMix64 rng(seed);
    // Min-p 0.3 drops both 1/8 entries; the kept 1/2 and 1/4 are renormalised to 2/3 and 1/3.
    ChatterboxSynthesizer::sample(logits, {}, 1, 1, 0.3F, 1, rng);
    EXPECT_NEAR(logits[0], 2.0 / 3, 1e-6);
    EXPECT_NEAR(logits[1], 1.0 / 3, 1e-6);
    EXPECT_EQ(logits[2], 0.0F);
    EXPECT_EQ(logits[3], 0.0F);

    logits = {std::log(4.0F), std::log(2.0F), 0, 0};
    ChatterboxSynthesizer::sample(logits, {}, 1, 1, 0, 0.7F, rng);
    EXPECT_NEAR(logits[0], 2.0 / 3, 1e-6);  // 1/2 + 1/4 reaches 0.7: the crossing index stays
    EXPECT_NEAR(logits[1], 1.0 / 3, 1e-6);
    EXPECT_EQ(logits[2], 0.0F);

    // Probabilities 1/4, 1/4 and 1/2 give cumulative bounds 0.25, 0.5 and 1. The twin generator
    // yields the same uniform u, so u = 0.3 must pick 1 and u = 0.6 must pick 2.
    for (std::uint64_t drawSeed = 0; drawSeed < 20; ++drawSeed) {
        SplitMix64 draw(drawSeed);
        SplitMix64 twin(drawSeed);
        std::vector<float> quarters{0, 0, std::log(2.0F)};
        const auto u = static_cast<float>(twin.uniform());
        const std::int64_t expected = u <= 0.25F ? 0 : u <= 0.5F ? 1 : 2;
        EXPECT_EQ(ChatterboxSynthesizer::sample(quarters, {}, 1, 1, 0, 1, draw), expected) << u;
    }
}

// The prefill's cache and the decode state each hold 250 MB; the vocoder's
// noise (and the scripted vocoder's record of it) would come on top of both
// if the prefill's copy outlived the handover.
TEST_F(ChatterboxSynthesizerTest, ThePrefillCacheIsReleasedOnceTheStateHoldsIt) {
    // Without heap measuring the peak reads as nothing, so the test stops here.
    ASSERT_TRUE(testsupport::HeapPeak::measuring());
    Scripted::script(0, {{5, 9, 11}});
    const std::int64_t cacheBytes = 2 * ChatterboxConstants::layerCount * ChatterboxConstants::layerStateElements * 2;
    const auto models = shared();  // loaded before the count starts
    testsupport::HeapPeak peak;
    run(models, "ab");
    // The bound lets the prefill cache and the decode state coexist once, plus 16 MiB for
    // everything else. Any further allocation above that while both are alive fails the test.
    EXPECT_LT(peak.bytes(), 2 * cacheBytes + (std::int64_t{16} << 20));
}

}  // namespace
}  // namespace tessaro
