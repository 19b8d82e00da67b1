/*
 * Drives `CoherePipeline` through the scripted Cohere models set up by `PipelineFixture`. Those
 * models report each decoder step's inputs, caches and masks. The first tests cover feeding the
 * prompt, greedy choice from scripted scores, the step budget and its log line, and passing caches
 * from step to step. They also cover attention masks for both cache types and both variants, the
 * 35 s window limit, half-precision outputs, the repetition penalty and n-gram ban, and fault
 * messages. The statics tests check the pipeline's pure helpers directly: frame scaling, mask
 * building, score shaping, byte-fallback parsing and text assembly.
 */
#include "engine/ASR/Cohere/CohereAsrError.hpp"
#include "tests/engine/ASR/Cohere/CohereTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gmock/gmock.h>

#include <map>

using namespace cohere_test;
using platform::ml::MLMultiArrayDataType;
using testsupport::CohereBundleOptions;
using testsupport::tokensThenEnd;

namespace {

// The English prompt: fixed ids with English's language id 62 at positions 4 and 5.
const std::vector<int> englishPrompt{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13};

class CoherePipelineDecodingTest : public PipelineFixture {};

// Reads any data type into floats, so masks built as float16, float32 or int32 compare by value.
std::vector<float> values(const platform::ml::MLMultiArray& array) {
    std::vector<float> result(static_cast<std::size_t>(array.count()));
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return result;
}

// n zeros, then -10000 up to `length`.
std::vector<float> maskOf(std::size_t open, std::size_t length) {
    std::vector<float> mask(length, -10000.0f);
    // `open` is clamped to `length`, so `maskOf(9, 6)` would be all zeros.
    std::fill(mask.begin(), mask.begin() + static_cast<long>(std::min(open, length)), 0.0f);
    return mask;
}

}  // namespace

TEST_F(CoherePipelineDecodingTest, FeedsThePromptWhateverTheScoresThenFollowsThem) {
    const auto models = load();
    script(tokensThenEnd({{20, 21, 22, 24, 25}}));
    const auto result = transcribe(noise(16000), models);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{20, 21, 22, 24, 25}));
    EXPECT_EQ(result.text, "caf\xC3\xA9 au lait");
    const auto fed = steps();
    // Ten prompt steps plus one per chosen token: 10 + 5 = 15. The end token chosen at the last
    // step is not fed back.
    ASSERT_EQ(fed.size(), 15u);
    for (std::size_t step = 0; step < fed.size(); ++step) {
        EXPECT_EQ(fed[step].positionId, static_cast<int>(step));
        const int expected = step < 10 ? englishPrompt[step] : std::vector<int>{20, 21, 22, 24, 25}[step - 10];
        EXPECT_EQ(fed[step].inputId, expected) << step;
    }
    EXPECT_GE(result.encoderSeconds, 0.0);
    EXPECT_GE(result.decoderSeconds, 0.0);
    // Total time covers encoding and decoding and may include more.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
}

TEST_F(CoherePipelineDecodingTest, TheEndTokenOnTheFirstGeneratingStepGivesNothing) {
    const auto models = load();
    script(tokensThenEnd({{}}));
    const auto result = transcribe(noise(16000), models);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(result.text, "");
    // Ending on step 9's output means only the ten prompt steps run.
    EXPECT_EQ(steps().size(), 10u);
}

TEST_F(CoherePipelineDecodingTest, TheStepBudgetCapsTheTokensAndIsLogged) {
    const auto models = load();
    testsupport::CapturedLog log("CoherePipeline");
    struct Case {
        int maxNewTokens;
        std::size_t steps;
        std::size_t tokens;
    };
    // The budget of 108 steps is reached in MasksInEitherCacheTypeAndVariant.
    for (const Case& c : std::vector<Case>{{0, 10, 1}, {-4, 10, 1}, {3, 13, 4}}) {
        SCOPED_TRACE(c.maxNewTokens);
        testsupport::CohereScriptedModels::reset();
        script([](int, int step) { return std::map<int, float>{{100 + step, 5.0f}}; });
        const auto result = transcribe(noise(1600), models, c.maxNewTokens);
        EXPECT_EQ(steps().size(), c.steps);
        EXPECT_EQ(result.tokenIds.size(), c.tokens);
        EXPECT_EQ(result.tokenIds.front(), 109);
    }
    const auto line = [](int tokens) {
        return "Decoding stopped at the step budget after " + std::to_string(tokens) +
               " tokens; the window's text may be cut";
    };
    // Each stop at the budget logs one line with its token count.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{line(1), line(1), line(4)}));
}

TEST_F(CoherePipelineDecodingTest, EachStepsCachesAreThePreviousStepsOutputs) {
    const auto models = load();
    script(tokensThenEnd({{30, 31, 32}}));
    transcribe(noise(16000), models);
    const auto fed = steps();
    ASSERT_EQ(fed.size(), 13u);
    for (std::size_t step = 0; step < fed.size(); ++step) {
        // Sixteen caches each step; the scripted decoder marks each output with its step, so step
        // s must receive outputs marked s.
        ASSERT_EQ(fed[step].cacheInputs.size(), 16u);
        for (std::size_t cache = 0; cache < 16; ++cache) {
            EXPECT_EQ(fed[step].cacheMarks[cache], static_cast<int>(step));
            if (step > 0) {
                EXPECT_EQ(fed[step].cacheInputs[cache], fed[step - 1].cacheOutputs[cache]);
            }
        }
        // The encoder's hidden states are computed once and fed unchanged to every step.
        EXPECT_EQ(fed[step].hidden, fed[0].hidden);
    }
}

TEST_F(CoherePipelineDecodingTest, MasksInEitherCacheTypeAndVariant) {
    testsupport::CapturedLog log("CoherePipeline");
    for (const std::string cacheType : {"float16", "float32"}) {
        for (const std::string variant : {"v2", "v1"}) {
            SCOPED_TRACE(cacheType + " " + variant);
            testsupport::CohereScriptedModels::reset();
            CohereBundleOptions options;
            options.cacheType = cacheType;
            options.variant = variant;
            const auto models = load(options);
            // Ids 200 to 206 never include the end token 3, so only the budget or the 108-position
            // limit ends decoding.
            script([](int, int step) { return std::map<int, float>{{200 + step % 7, 1.0f}}; });
            // One run goes the whole way; the others stop early, as the budget allows.
            const bool full = cacheType == "float16" && variant == "v2";
            const auto result = transcribe(noise(160), models, full ? 200 : 3);
            const auto fed = steps();
            // The full run stops at 108 steps, giving 108 − 9 = 99 tokens; the others stop at 10 +
            // 3 = 13 steps.
            ASSERT_EQ(fed.size(), full ? 108u : 13u);
            EXPECT_EQ(result.tokenIds.size(), full ? 99u : 4u);
            // 160 samples: one mel frame, one encoder frame of 438.
            EXPECT_EQ(encoderCalls().at(0).featureLength, 1);
            EXPECT_EQ(fed[0].crossMask, maskOf(1, 438));
            for (const std::size_t step : full ? std::vector<std::size_t>{0, 1, 106, 107} : std::vector<std::size_t>{0, 1, 12}) {
                // v2 uses a fixed 108-wide mask with step + 1 positions open; v1 grows the mask to
                // step + 1 zeros.
                if (variant == "v2") {
                    EXPECT_EQ(fed[step].attentionShape, (platform::ml::MLShape{1, 1, 1, 108}));
                    EXPECT_EQ(fed[step].attentionMask, maskOf(step + 1, 108)) << step;
                } else {
                    EXPECT_EQ(fed[step].attentionShape, (platform::ml::MLShape{1, 1, 1, static_cast<long>(step) + 1}));
                    EXPECT_EQ(fed[step].attentionMask, std::vector<float>(step + 1, 0.0f));
                }
            }
        }
    }
    EXPECT_THAT(log.messages(),
                testing::Contains("Decoding stopped at the step budget after 99 tokens; the window's text may be cut"));
}

TEST_F(CoherePipelineDecodingTest, ThirtyFiveSecondsFillTheEncoderAndLongerAudioIsCutWithAWarning) {
    const auto models = load();
    script(tokensThenEnd({{}}));
    testsupport::CapturedLog log("CoherePipeline");
    transcribe(noise(560000), models);
    // 560000 samples is 35 s at 16 kHz, which fills all 3500 feature frames and all 438 encoder
    // frames.
    EXPECT_EQ(encoderCalls().at(0).featureLength, 3500);
    EXPECT_EQ(steps().at(0).crossMask, std::vector<float>(438, 0.0f));
    EXPECT_TRUE(log.messages().empty());

    // One sample more is cut to the same 3500 frames, and the cut is logged once.
    transcribe(noise(560001), models);
    EXPECT_EQ(encoderCalls().at(1).featureLength, 3500);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Audio of 560001 samples is longer than one 35 s window; only the first 35 s are "
                                  "transcribed"}));
}

TEST_F(CoherePipelineDecodingTest, HalfPrecisionHiddenStatesAndLogitsDecodeTheSame) {
    CohereBundleOptions options;
    options.hiddenType = "float16";
    options.logitsType = "float16";
    const auto models = load(options);
    // Ties go to the lower id.
    script([](int, int step) {
        // 700 and 600 tie at 2.0, and the pipeline must choose 600; then 24, then the end token 3.
        if (step == 9) return std::map<int, float>{{700, 2.0f}, {600, 2.0f}, {650, 1.0f}};
        if (step == 10) return std::map<int, float>{{24, 3.0f}};
        return std::map<int, float>{{3, 4.0f}};
    });
    const auto result = transcribe(noise(16000), models);
    EXPECT_EQ(result.tokenIds, (std::vector<int>{600, 24}));
    EXPECT_EQ(result.text, "au");
}

TEST_F(CoherePipelineDecodingTest, ThePenaltyAndTheNgramRuleChangeTheChoice) {
    const auto models = load();
    // Step 9: the language id (in the prompt) leads 40; then a b c d a b e, and c again.
    script([](int, int step) -> std::map<int, float> {
        const std::vector<int> pattern{40, 41, 42, 43, 40, 41, 44, 42};
        const int index = step - 9;
        if (index == 0) return {{62, 8.0f}, {40, 5.0f}};
        if (index > 0 && index < static_cast<int>(pattern.size())) return {{pattern[index], 9.0f}, {3, 1.0f}};
        return {{3, 9.0f}};
    });
    EXPECT_EQ(transcribe(noise(16000), models).tokenIds, (std::vector<int>{62, 41, 42, 43, 40, 41, 44, 42}));
    // Penalty 2: 62, fed twice in the prompt, drops to 4, below 40's 5; repeated tokens keep 4.5.
    EXPECT_EQ(transcribe(noise(16000), models, 50, 2.0f).tokenIds,
              (std::vector<int>{40, 41, 42, 43, 40, 41, 44, 42}));
    // No repeated trigram: the history (the tokens fed before this step) ends in 40 41, which
    // 42 followed once, so 42 is banned and the end token wins.
    EXPECT_EQ(transcribe(noise(16000), models, 50, 2.0f, 3).tokenIds, (std::vector<int>{40, 41, 42, 43, 40, 41, 44}));
}

TEST_F(CoherePipelineDecodingTest, ModelFaultsAndShortAudioReportTheirMessages) {
    // 159 samples give no full hop of audio, so the error comes before any encoder call.
    const auto short_ = load();
    EXPECT_EQ(errorText([&] { transcribe(noise(159), short_); }),
              "Invalid input: Audio too short to extract mel features");
    EXPECT_TRUE(encoderCalls().empty());
    for (const auto& [fault, message] : std::vector<std::pair<std::string, std::string>>{
             {"noHidden", "Encoding failed: Encoder output missing 'hidden_states'"},
             {"flatHidden", "Encoding failed: Encoder output 'hidden_states' has 1 dimensions; at least 2 needed"},
             {"noLogits", "Decoding failed: Decoder output missing 'logits'"},
             {"noV3Out", "Decoding failed: Missing updated cache for layer 3"}}) {
        CohereBundleOptions options;
        options.fault = fault;
        const auto models = load(options);
        EXPECT_EQ(errorText([&] { transcribe(noise(16000), models); }), message);
    }
    // A 64-band front end is rejected against an encoder that needs 128, whatever the audio.
    CoherePipeline narrow(std::make_shared<tessaro::CohereMelSpectrogram>(frontEndConfig(64)));
    EXPECT_EQ(errorText([&] { narrow.transcribe(noise(16000), short_, Language::english, 5, 1.0f, 0); }),
              "Invalid input: Mel front end gives 64 bands; the encoder needs 128");
}

TEST(CoherePipelineStaticsTest, EncoderValidFrames) {
    // The cases match rounding up each frame's share of the encoder frames, with a minimum of 1
    // and the second argument as a cap: 9 × 438 / 3500 ≈ 1.13 gives 2.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(9, 438, 3500, 438), 2);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 200, 3500, 438), 200);
}

TEST(CoherePipelineStaticsTest, MaskBuildersInBothTypes) {
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32}) {
        // The open length is clamped to between 0 and 6, and the array keeps the requested data
        // type.
        EXPECT_EQ(values(*CoherePipeline::buildCrossAttentionMask(6, 4, type)), maskOf(4, 6));
        EXPECT_EQ(values(*CoherePipeline::buildCrossAttentionMask(6, 9, type)), maskOf(6, 6));
        EXPECT_EQ(values(*CoherePipeline::buildCrossAttentionMask(6, -2, type)), maskOf(0, 6));
        // Position 107 in the fixed form opens all 108 slots; the growing form has position + 1
        // zeros.
        EXPECT_EQ(values(*CoherePipeline::buildSelfAttentionMask(107, true, type)), maskOf(108, 108));
        EXPECT_EQ(values(*CoherePipeline::buildSelfAttentionMask(40, false, type)), std::vector<float>(41, 0.0f));
        EXPECT_EQ(CoherePipeline::buildSelfAttentionMask(3, true, type)->dataType(), type);
    }
}

TEST(CoherePipelineStaticsTest, RepetitionPenalty) {
    struct Case {
        float penalty;
        std::vector<int> history;
        std::vector<float> expected;
    };
    const std::vector<float> scores{4.0f, -2.0f, 0.0f, 6.0f};
    // Positive scores are divided and negative ones multiplied (4 to 2, −2 to −4); zero is
    // unchanged. Repeated history ids count once, and ids outside the scores (7, −1) are skipped.
    // Penalty 0.5 doubles 6 to 12.
    for (const Case& c : std::vector<Case>{{1.0f, {0, 1}, {4.0f, -2.0f, 0.0f, 6.0f}},
                                           {2.0f, {}, {4.0f, -2.0f, 0.0f, 6.0f}},
                                           {2.0f, {0, 1, 0, 0}, {2.0f, -4.0f, 0.0f, 6.0f}},
                                           {2.0f, {2, 7, -1}, {4.0f, -2.0f, 0.0f, 6.0f}},
                                           {0.5f, {3}, {4.0f, -2.0f, 0.0f, 12.0f}}}) {
        auto shaped = scores;
        CoherePipeline::applyRepetitionPenalty(shaped, c.history, c.penalty);
        EXPECT_EQ(shaped, c.expected) << c.penalty << " " << c.history.size();
    }
}

TEST(CoherePipelineStaticsTest, NoRepeatNgram) {
    struct Case {
        int n;
        std::vector<int> history;
        std::vector<int> banned;
    };
    // An id is banned when the last n − 1 history tokens occurred earlier and that id followed
    // them. n 0 bans nothing, and n 1 bans every history id within range. A ban on 9 falls outside
    // six scores and so leaves nothing banned.
    for (const Case& c : std::vector<Case>{{0, {1, 2, 1}, {}},
                                           {1, {1, 2, 1, 9}, {1, 2}},
                                           {2, {1, 2, 1}, {2}},
                                           {2, {}, {}},
                                           {3, {1, 2, 3, 1, 2}, {3}},
                                           {3, {1, 2, 4, 1, 2}, {4}},
                                           {3, {2}, {}},
                                           {3, {5, 6}, {}},
                                           {3, {1, 2, 9, 1, 2}, {}},
                                           {4, {1, 2, 3, 0, 1, 2, 3}, {0}}}) {
        std::vector<float> scores(6, 1.0f);
        CoherePipeline::applyNoRepeatNgram(scores, c.history, c.n);
        std::vector<int> banned;
        for (std::size_t id = 0; id < scores.size(); ++id) {
            // A banned score is set to −1e9.
            if (scores[id] == -1000000000.0f) banned.push_back(static_cast<int>(id));
        }
        EXPECT_EQ(banned, c.banned) << c.n << " " << c.history.size();
    }
}

TEST(CoherePipelineStaticsTest, ParseByteFallback) {
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xc3>"), 0xC3);
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xC3>"), 0xC3);
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x0a>"), 0x0A);
    // Only "<0x" followed by exactly two hex digits and ">" is accepted; the digits may be in
    // either case, but the "x" must be lowercase.
    for (const std::string_view text : {"<0xG1>", "<0x1>", "<0x123>", "<0x+1>", "<0XC3>", "0xC3>>", ""}) {
        EXPECT_EQ(CoherePipeline::parseByteFallback(text), std::nullopt) << text;
    }
}

TEST(CoherePipelineStaticsTest, TextAssembly) {
    const tessaro::TokenVocabulary vocabulary{
        {1, "one"},      {4, "four"},         {5, "\xE2\x96\x81" "Hi"}, {20, "\xE2\x96\x81" "caf"}, {21, "<0xC3>"},
        {22, "<0xA9>"},  {23, "<|nospeech|>"}, {24, "\xE2\x96\x81" "au"}, {26, "<0xFF>"},          {27, ""},
        {28, "\tx\t"},   {29, "\n"},          {30, "bad\xC3"}};
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    // "▁" pieces become a leading space, dropped at the very start, and runs of byte tokens are
    // joined into UTF-8. Invalid or incomplete bytes become U+FFFD. Special, empty and unknown
    // tokens give no text, and ids 0 to 4 give none even when listed, while 5 does. Tabs around a
    // piece are dropped, but newlines stay.
    for (const Case& c : std::vector<Case>{
             {{}, ""},
             {{20, 21, 22}, "caf\xC3\xA9"},
             {{20, 21, 23, 27, 99, 22, 24}, "caf\xC3\xA9 au"},
             {{24, 26}, "au\xEF\xBF\xBD"},
             {{21, 24, 22}, "\xEF\xBF\xBD au\xEF\xBF\xBD"},
             {{0, 1, 2, 3, 4, 5}, "Hi"},
             {{23}, ""},
             {{28}, "x"},
             {{29, 5, 29}, "\n Hi\n"},
             {{30}, "bad\xEF\xBF\xBD"}}) {
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocabulary), c.text) << c.ids.size();
    }
}
