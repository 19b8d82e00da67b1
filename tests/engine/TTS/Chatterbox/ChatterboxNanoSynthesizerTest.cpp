/*
 * Tests the Nano synthesizer against scripted models. Each test scripts the tokens the models will
 * draw and runs a synthesis. It then reads back the calls the scripted models recorded (prefill,
 * decode, flow and vocoder) or the ChatterboxError that was thrown. The tests cover the prefill's
 * text budget and row layout, how each decode step is fed, end-of-speech and budget failures,
 * unusable outputs, sampling checks, repeatability and the heap peak.
 */
#include "tests/engine/TTS/Chatterbox/ChatterboxNanoSynthesizerFixture.hpp"

#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "tests/support/HeapPeak.hpp"

#include <gmock/gmock.h>

#include <stdexcept>

namespace tessaro {
namespace {

using namespace chatterbox_nano_test;

class ChatterboxNanoSynthesizerTest : public ChatterboxNanoSynthesizerFixture {};

// Runs the body and returns the ChatterboxError it throws. If nothing is thrown, it records a
// non-fatal failure and returns a placeholder so the caller's checks can still run. Other
// exception types pass through.
ChatterboxError errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& error) {
        return error;
    }
    ADD_FAILURE() << "no ChatterboxError";
    return ChatterboxError::processingFailed("none");
}

// Options whose models leave out the named "model:output".
cb::ModelOptions missing(const char* output) {
    cb::ModelOptions options;
    options.missing = output;
    return options;
}

// Options whose models make the named output short; the expected texts below say it holds 100
// values.
cb::ModelOptions shortened(const char* output) {
    cb::ModelOptions options;
    options.shortOutput = output;
    return options;
}

// A text of exactly `tokens` text tokens: one long word, one token per byte.
std::string textOfTokens(std::int64_t tokens) {
    // The framing ids that textIds adds are found by encoding four letters and subtracting 4. If
    // textIds("aaaa") held 7 ids, the overhead would be 3, and textOfTokens(10) would give seven
    // letters.
    const auto overhead = static_cast<std::int64_t>(ChatterboxNanoSynthesizerFixture::textIds("aaaa").size()) - 4;
    return std::string(static_cast<std::size_t>(tokens - overhead), 'a');
}

TEST_F(ChatterboxNanoSynthesizerTest, ATextFillingThePrefillIsAcceptedAndOneTokenMoreIsNot) {
    Scripted::script(0, {{5}});
    // The prefill holds 512 rows and the last one is the start row, so the text may fill 511 rows
    // minus the conditioning.
    const std::int64_t budget = 511 - conditioning;
    ASSERT_EQ(static_cast<std::int64_t>(textIds(textOfTokens(budget)).size()), budget);
    run(textOfTokens(budget), greedy);
    // Conditioning plus the budget plus the start row fill exactly 512.
    EXPECT_EQ(Scripted::prefillCalls().at(0).inputLen, 512);

    // Clears the first run's record, so the prediction count read below covers only the rejected
    // text.
    Scripted::reset();
    const auto error = errorOf([] { run(textOfTokens(budget + 1), greedy); });
    EXPECT_EQ(error.errorCase(), ChatterboxError::Case::textTooLong);
    // One token over the budget is reported as 512 minus the conditioning against a maximum of 511
    // minus it, and no model runs.
    EXPECT_EQ(error.tokens(), 512 - conditioning);
    EXPECT_EQ(error.max(), 511 - conditioning);
    EXPECT_EQ(Scripted::predictionCount(), 0U);
}

TEST_F(ChatterboxNanoSynthesizerTest, PrefillRowsAreConditioningTextAndStartWithoutPositions) {
    Scripted::script(0, {{5}});
    const auto ids = textIds("ab");
    run("ab", greedy);
    const auto call = Scripted::prefillCalls().at(0);
    // l counts the conditioning rows, the text ids and one start row.
    const auto l = conditioning + static_cast<std::int64_t>(ids.size()) + 1;
    EXPECT_EQ(call.inputLen, l);
    ASSERT_EQ(call.embeds.size(), static_cast<std::size_t>(512 * hidden));
    // Every one of the 512 rows is checked. Conditioning rows come from table 4, text rows from
    // table 0 at their id and row l-1 from table 1 at 6561. Rows past l stay zero, and no table-3
    // value is added to any row.
    for (std::int64_t row = 0; row < 512; ++row) {
        for (std::int64_t col = 0; col < hidden; ++col) {
            float expected = 0;
            if (row < conditioning) expected = cb::tableValue(4, row, col);
            else if (row < l - 1) expected = cb::tableValue(0, ids[static_cast<std::size_t>(row - conditioning)], col);
            else if (row == l - 1) expected = cb::tableValue(1, 6561, col);
            ASSERT_EQ(call.embeds[static_cast<std::size_t>(row * hidden + col)], expected) << row << " " << col;
        }
    }
}

TEST_F(ChatterboxNanoSynthesizerTest, WhiteSpaceAloneSpeaksFromTheConditioning) {
    Scripted::script(0, {{5}});
    // White space yields no text ids, so the prefill holds only the conditioning and the start
    // row.
    ASSERT_TRUE(textIds("   \t ").empty());
    run("   \t ", greedy);
    EXPECT_EQ(Scripted::prefillCalls().at(0).inputLen, conditioning + 1);
}

TEST_F(ChatterboxNanoSynthesizerTest, EachStepFeedsItsSpeechRowAtTheNextPosition) {
    const std::vector<int> tokens{5, 6561, 7};
    Scripted::script(0, {tokens});
    const auto l = conditioning + static_cast<std::int64_t>(textIds("ab").size()) + 1;
    const auto result = run("ab", greedy);
    const auto decodes = Scripted::decodeCalls();
    ASSERT_EQ(decodes.size(), 3U);
    for (std::size_t s = 0; s < decodes.size(); ++s) {
        SCOPED_TRACE(s);
        // Step s runs at position l+s and carries table 1's row for the token drawn before it,
        // including the fed-back 6561.
        EXPECT_EQ(decodes[s].curLen, l + static_cast<std::int64_t>(s));
        EXPECT_EQ(decodes[s].checksumError, 0);
        for (std::int64_t col = 0; col < hidden; ++col) {
            ASSERT_EQ(decodes[s].embeds[static_cast<std::size_t>(col)], cb::tableValue(1, tokens[s], col)) << col;
        }
    }
    // The drawn start token is fed back and counted but never spoken.
    EXPECT_EQ(result.drawnTokenCount, 4);
    // The prefill and each of the three decodes draw once, making four draws. Only 5 and 7 are
    // kept, then three copies of 4299 follow, and speechTokenCount counts all five.
    EXPECT_THAT(flowSpeech(), testing::ElementsAre(5, 7, 4299, 4299, 4299));
    EXPECT_EQ(result.speechTokenCount, 5);
}

TEST_F(ChatterboxNanoSynthesizerTest, AFirstEndOfSpeechFailsBeforeAnyDecode) {
    Scripted::script(0, {{}});
    const auto error = errorOf([] { run("ab", greedy); });
    EXPECT_EQ(error.errorCase(), ChatterboxError::Case::processingFailed);
    EXPECT_EQ(error.payload(), "no speech tokens generated");
    // The single prediction is the prefill, whose first draw ends speech.
    EXPECT_EQ(Scripted::predictionCount(), 1U);
}

TEST_F(ChatterboxNanoSynthesizerTest, KeptTokensOverTheFlowBudgetFailAsSoonAsDrawn) {
    struct Row {
        std::int64_t promptTokens;
        std::int64_t tokens;
        std::int64_t max;
    };
    // In both rows the prompt tokens plus the maximum make 497. The prefill draws the first kept
    // token and each decode draws one more, so 348 arrives at the 347th decode. With 497 prompt
    // tokens, the prefill's own draw already fails.
    for (const auto& row : {Row{150, 348, 347}, Row{497, 1, 0}}) {
        SCOPED_TRACE(row.promptTokens);
        Scripted::reset();
        Scripted::script(0, {{10}, true});
        const auto error = errorOf([&] { run(withPromptTokens(row.promptTokens), "ab", greedy); });
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::generationTooLong);
        EXPECT_EQ(error.tokens(), row.tokens);
        EXPECT_EQ(error.max(), row.max);
        EXPECT_EQ(Scripted::decodeCalls().size(), static_cast<std::size_t>(row.max));
        EXPECT_TRUE(Scripted::flowCalls().empty());
    }
}

// With the extended budget, the loop stops after 1000 draws rather than on an end of speech. The
// samples are 960 per speech token: 503 × 960.
TEST_F(ChatterboxNanoSynthesizerTest, AThousandDrawsEndTheLoopWithinTheExtendedBudget) {
    Scripted::script(0, {{10, 6561}, true});
    const auto result = run(variant({}, true), "ab", greedy);
    EXPECT_EQ(result.drawnTokenCount, 1000);
    EXPECT_EQ(Scripted::decodeCalls().size(), 1000U);
    EXPECT_EQ(result.speechTokenCount, 503);
    EXPECT_EQ(result.samples.size(), 503U * 960U);
    const auto vocoder = Scripted::vocoderCalls().at(0);
    EXPECT_EQ(vocoder.noise.size(), 9U * 960'000U);
    EXPECT_EQ(vocoder.mel.size(), 80U * 2000U);
    EXPECT_EQ(Scripted::flowCalls().at(0).tokens.size(), 1000U);
}

TEST_F(ChatterboxNanoSynthesizerTest, UnusableOutputsFailWithTheirTexts) {
    struct Row {
        cb::ModelOptions options;
        const char* expected;
    };
    const std::vector<Row> rows{
        {missing("prefill:kv_v"), "prefill outputs missing"},
        {missing("decode:logits"), "decode outputs missing"},
        {missing("flow:mel"), "flow output missing"},
        {missing("vocoder:audio"), "vocoder output missing"},
        {shortened("prefill:logits"), "output 'logits' of the prefill model holds 100 values, expected 6563"},
        {shortened("decode:logits"), "output 'logits' of the decode model holds 100 values, expected 6563"},
    };
    // Each row scripts again because the previous row's failure ends its run midway.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        Scripted::script(0, {{5, 6}});
        const auto error = errorOf([&] { run(variant(row.options), "ab", greedy); });
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::processingFailed);
        EXPECT_EQ(error.payload(), row.expected);
    }
}

TEST_F(ChatterboxNanoSynthesizerTest, MeaninglessSamplingValuesAreRejectedBeforeAnyModel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN or infinite value, or a zero, negative or NaN fourth value, throws
    // std::invalid_argument before any model runs.
    for (const auto& s : {Sampling{nan}, Sampling{0.8F, 1000, inf}, Sampling{0.8F, 1000, 0.95F, 0.0F},
                          Sampling{0.8F, 1000, 0.95F, -1.0F}, Sampling{0.8F, 1000, 0.95F, nan}}) {
        EXPECT_THROW(run("ab", s), std::invalid_argument);
    }
    EXPECT_EQ(Scripted::predictionCount(), 0U);
    // Out-of-range but meaningful values keep their meaning.
    Scripted::script(0, {{5}});
    // A zero or negative first value and out-of-range later values still synthesize.
    EXPECT_NO_THROW(run("ab", Sampling{0.0F, 0, 1.5F, 1.0F}));
    EXPECT_NO_THROW(run("ab", Sampling{-1.0F, 7000, 1.0F, 1.0F}));
}

TEST_F(ChatterboxNanoSynthesizerTest, TheSameSeedGivesTheSameTokensAndSamples) {
    // Both runs use the fixture's default seed and the same script, so equal output shows the
    // sampler depends only on them.
    Scripted::script(0, {{{5, 9, 11, 20}}, false, 0.1F, true});
    const auto first = run("ab cd");
    const auto firstTokens = flowSpeech();
    Scripted::reset();
    Scripted::script(0, {{{5, 9, 11, 20}}, false, 0.1F, true});
    const auto second = run("ab cd");
    EXPECT_EQ(flowSpeech(), firstTokens);
    EXPECT_EQ(first.samples, second.samples);
    EXPECT_EQ(first.drawnTokenCount, second.drawnTokenCount);
}

// The vocoder's noise (and the scripted vocoder's record of it) would come on
// top of the prefill's cache and the decode state if the cache outlived the handover.
TEST_F(ChatterboxNanoSynthesizerTest, ThePrefillCacheIsReleasedOnceTheStateHoldsIt) {
    // The test means nothing unless the heap counter is active in this build.
    ASSERT_TRUE(testsupport::HeapPeak::measuring());
    Scripted::script(0, {{5, 9, 11}});
    namespace C = ChatterboxNanoConstants;
    // Two of layerCount × layerStateElements × 2 bytes.
    const std::int64_t cacheBytes = 2 * C::layerCount * C::layerStateElements * 2;
    // Loading here keeps the models' own allocations out of the measured peak.
    const auto models = shared();  // loaded before the count starts
    testsupport::HeapPeak peak;
    run(models, "ab");
    // The bound allows two caches plus 16 MiB, less than a cache left alive beside the decode
    // state and the vocoder's buffers would need.
    EXPECT_LT(peak.bytes(), 2 * cacheBytes + (std::int64_t{16} << 20));
}

}  // namespace
}  // namespace tessaro
