/*
 * Tests the sliding-window TDT greedy decoder against scripted prediction and joint models that
 * log every call under the running test's name. Each test builds a window whose encoder frames
 * each carry one scripted joint decision, and decodes it with a fresh decoder and a given
 * TdtDecoderState. It then checks the hypothesis, the state left for the next window, and the
 * logged joint frames and prediction inputs. The fixture clears the log before loading the models,
 * and loops that decode several times clear it again so each check sees only its own calls.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/DecoderTestSupport.hpp"
#include "tests/support/TdtScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaro {
namespace {

using decodertest::failureText;
using testsupport::EncoderLayout;
using testsupport::JointCall;
using testsupport::PredictionCall;
using testsupport::TdtJointOptions;
using testsupport::TdtPredictionOptions;
using testsupport::TdtScriptStep;

// Token id the scripted steps use for blank; expected joint and prediction calls compare against
// it.
constexpr std::int64_t blank = 8192;

// A blank decision with probability 1 and no top-K entries, whose duration class defaults to 1 so
// it moves one frame.
TdtScriptStep blankStep(std::int64_t durationClass = 1) { return {blank, durationClass, 1.0f, {}}; }
// A token decision with probability 0.9 unless given; the tests expect the hypothesis score to be
// the sum of these for recorded tokens, so two tokens give 1.8.
TdtScriptStep tokenStep(std::int64_t token, std::int64_t durationClass = 1, float probability = 0.9f) {
    return {token, durationClass, probability, {}};
}
// Gives count identical blanks of class 1, each moving the decoder one frame.
std::vector<TdtScriptStep> blanks(std::size_t count) { return std::vector<TdtScriptStep>(count, blankStep()); }

// Gives the frame of each logged joint call in call order, which is the path the decoder walked
// through the window.
std::vector<std::int64_t> frames(const std::vector<JointCall>& calls) {
    std::vector<std::int64_t> result;
    for (const JointCall& call : calls) result.push_back(call.frame);
    return result;
}

// The TDT part starts from TdtConfig's defaults with one change applied, and every other setting
// is copied from the default config, so only that change differs.
ASRConfig configWith(const std::function<void(TdtConfig&)>& change) {
    TdtConfig tdt;
    change(tdt);
    const ASRConfig& base = ASRConfig::defaultConfig();
    return ASRConfig(base.sampleRate(), tdt, base.encoderHiddenSize(), base.parallelChunkConcurrency(),
                     base.streamingEnabled(), base.streamingThreshold(), base.melChunkContextOverride(),
                     base.dualDecodeArbitration(), base.seamGapRepair(), base.seamGapRepairMinGapSeconds(),
                     base.seamTimingRealignment());
}

class TdtDecoderV3Test : public ::testing::Test {
protected:
    // Names the call log after the running test so its calls don't mix with other tests', clears
    // it, then loads both scripted models into the temporary folder; the joint offers three top-K
    // entries, which the language-hint cases need.
    TdtDecoderV3Test() {
        log_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        testsupport::clearTdtCalls(log_);
        prediction_ = testsupport::loadTdtPredictionNetwork(folder_ / "Decoder.mlmodelc",
                                                            TdtPredictionOptions{}.logging(log_));
        joint_ = testsupport::loadTdtJoint(folder_ / "Joint.mlmodelc", TdtJointOptions{}.withTopK(3).logging(log_));
    }

    // Gives one frame per step, 1024 hidden units, hidden-by-time layout; sequence length and real
    // audio frames both equal the step count, so the effective length L is steps.size() unless a
    // test lowers one of them.
    TdtDecoderV3::Window window(const std::vector<TdtScriptStep>& steps) const {
        TdtDecoderV3::Window w;
        w.encoderOutput = testsupport::makeEncoderOutput(steps, 1024, EncoderLayout::hiddenTime, true);
        w.encoderSequenceLength = static_cast<std::int64_t>(steps.size());
        w.actualAudioFrames = static_cast<std::int64_t>(steps.size());
        w.decoderModel = prediction_;
        w.jointModel = joint_;
        return w;
    }

    // Uses a fresh decoder per call, so nothing carries over between decodes except what the
    // caller keeps in the state.
    TdtHypothesis decode(const TdtDecoderV3::Window& w, TdtDecoderState& state,
                         const ASRConfig& config = ASRConfig::defaultConfig()) {
        TdtDecoderV3 decoder(config);
        return decoder.decodeWithTimings(w, state);
    }

    std::vector<JointCall> jointCalls() const { return testsupport::jointCalls(log_); }
    std::vector<PredictionCall> predictionCalls() const { return testsupport::predictionCalls(log_); }

    testsupport::TemporaryFolder folder_;
    std::string log_;
    std::shared_ptr<const platform::ml::MLModel> prediction_;
    std::shared_ptr<const platform::ml::MLModel> joint_;
};

// A sequence length of 1 makes the decoder return at once: an empty hypothesis whose decState
// still holds the unchanged hidden values, no model calls, and lastToken and timeJump untouched.
TEST_F(TdtDecoderV3Test, ShortInputRunsNoModelAndLeavesTheStateAlone) {
    TdtDecoderState state(2);
    state.lastToken = 9;
    state.timeJump = 4;
    const auto hidden = state.hiddenState;
    TdtDecoderV3::Window w = window(blanks(3));
    w.encoderSequenceLength = 1;
    const TdtHypothesis hypothesis = decode(w, state);
    EXPECT_EQ(hypothesis.score, 0);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_TRUE(hypothesis.suppressedTokens.empty());
    EXPECT_FALSE(hypothesis.lastToken);
    ASSERT_TRUE(hypothesis.decState);
    EXPECT_EQ(hypothesis.decState->hiddenState, hidden);
    EXPECT_EQ(state.lastToken, 9);
    EXPECT_EQ(state.timeJump, 4);
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_TRUE(jointCalls().empty());
    EXPECT_TRUE(predictionCalls().empty());
}

// The first joint call shows the start frame: timeJump 0 with no adjustment starts at 25, timeJump
// 3 plus adjustment 10 gives 13, -20 plus 5 is clamped to 0, with no timeJump the adjustment alone
// gives 4, and an override wins over both, even an override of 0.
TEST_F(TdtDecoderV3Test, StartFrameComesFromTheTimeJumpOrTheOverride) {
    struct Case {
        std::optional<std::int64_t> timeJump;
        std::int64_t adjustment;
        std::optional<std::int64_t> override_;
        std::int64_t firstFrame;
    };
    const Case cases[] = {
        {0, 0, std::nullopt, 25}, {3, 10, std::nullopt, 13}, {-20, 5, std::nullopt, 0},
        {std::nullopt, 4, std::nullopt, 4}, {7, 0, 0, 0}, {std::nullopt, 6, 2, 2},
    };
    for (const Case& c : cases) {
        // Cleared per case so front() is this case's first call.
        testsupport::clearTdtCalls(log_);
        TdtDecoderState state(2);
        state.timeJump = c.timeJump;
        TdtDecoderV3::Window w = window(blanks(40));
        w.contextFrameAdjustment = c.adjustment;
        w.initialTimeIndexOverride = c.override_;
        decode(w, state);
        ASSERT_FALSE(jointCalls().empty());
        EXPECT_EQ(jointCalls().front().frame, c.firstFrame);
        EXPECT_EQ(state.timeJump, 0);  // the blank run ends exactly at L
    }
}

// Nothing is decoded when the start frame is not below L: the first decode starts at 25 with L of
// 25, the second starts at the override 10 with L of 10.
TEST_F(TdtDecoderV3Test, StartAtOrPastTheEffectiveLengthGivesNothing) {
    TdtDecoderState state(2);
    state.timeJump = 0;  // starts at 25
    EXPECT_TRUE(decode(window(blanks(25)), state).ySequence.empty());
    EXPECT_EQ(state.timeJump, 0);

    TdtDecoderV3::Window w = window(blanks(40));
    w.actualAudioFrames = 10;  // L = min(10, 40)
    w.initialTimeIndexOverride = 10;
    TdtDecoderState other(2);
    // A timeJump of -2 that survives shows the early return writes nothing back, and the predictor
    // output stays unset.
    other.timeJump = -2;
    EXPECT_TRUE(decode(w, other).ySequence.empty());
    EXPECT_EQ(other.timeJump, -2);
    EXPECT_FALSE(other.predictorOutput);
    EXPECT_TRUE(jointCalls().empty());
    EXPECT_TRUE(predictionCalls().empty());
}

// The prediction log's second field is the hidden value seen at the call, so filling the hidden
// state with 5 and then seeing only {blank, 0.0} shows it was reset before the single priming step
// with the blank.
TEST_F(TdtDecoderV3Test, FreshStateIsZeroedAndPrimedWithTheBlank) {
    TdtDecoderState state(2);
    platform::ml::MLMultiArray& hidden = *state.hiddenState;
    for (std::int64_t index = 0; index < hidden.count(); ++index) hidden.setValue(index, 5);
    decode(window(blanks(4)), state);
    EXPECT_EQ(predictionCalls(), (std::vector<PredictionCall>{{blank, 0.0}}));
    EXPECT_EQ(state.hiddenState->value(0), 1);  // zeroed, then advanced once
    ASSERT_TRUE(state.predictorOutput);
    // The scripted predictor echoes its input token into its output, so value(0) names the token
    // last fed.
    EXPECT_EQ(state.predictorOutput->value(0), blank);
    EXPECT_FALSE(state.lastToken);
}

// With lastToken 42 and hidden value 7, the decoder feeds 42 once and sees 7.0, and every joint
// call in this all-blank window uses that one output, since a blank feeds nothing new.
TEST_F(TdtDecoderV3Test, KnownLastTokenIsRunOnceAndServesEveryBlankStep) {
    TdtDecoderState state(2);
    state.lastToken = 42;
    state.hiddenState->setValue(0, 7);
    const TdtHypothesis hypothesis = decode(window(blanks(6)), state);
    EXPECT_EQ(predictionCalls(), (std::vector<PredictionCall>{{42, 7.0}}));
    for (const JointCall& call : jointCalls()) EXPECT_EQ(call.decoderStep, 42);
    EXPECT_EQ(hypothesis.lastToken, 42);
    EXPECT_EQ(state.lastToken, 42);
    ASSERT_TRUE(state.predictorOutput);  // the output for the last token, ready for the next window
    EXPECT_EQ(state.predictorOutput->value(0), 42);
}

// Trace: frame 0 uses the primed blank output and emits 10, fed at hidden 1. Frames 1-3 are blanks
// reusing 10's output. Frame 4 emits 11 with duration class 2, so frame 5 is skipped and frames
// 6-7 reuse 11's output. The blank at 7 reaches L = 8, leaving timeJump 0.
TEST_F(TdtDecoderV3Test, BlankRunsReuseTheCachedOutputOfTheLastToken) {
    const std::vector<TdtScriptStep> steps{tokenStep(10), blankStep(), blankStep(), blankStep(),
                                           tokenStep(11, 2), blankStep(), blankStep(), blankStep()};
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(window(steps), state);
    EXPECT_EQ(jointCalls(), (std::vector<JointCall>{{0, blank}, {1, 10}, {2, 10}, {3, 10}, {4, 10}, {6, 11}, {7, 11}}));
    EXPECT_EQ(predictionCalls(), (std::vector<PredictionCall>{{blank, 0}, {10, 1}, {11, 2}}));
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{10, 11}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{0, 4}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<std::int64_t>{1, 2}));
    EXPECT_FLOAT_EQ(hypothesis.score, 1.8f);
    EXPECT_EQ(state.lastToken, 11);
    EXPECT_EQ(state.timeJump, 0);
    ASSERT_TRUE(state.predictorOutput);
    EXPECT_EQ(state.predictorOutput->value(0), 11);
}

TEST_F(TdtDecoderV3Test, ZeroDurationsStayOnTheFrameOnce) {
    // A blank of class 0 moves one frame; a token of duration 0 stays, and the
    // second token decided at that frame is given duration 1.
    const std::vector<TdtScriptStep> steps{blankStep(0), tokenStep(20, 0), blankStep(), blankStep()};
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(window(steps), state);
    EXPECT_EQ(frames(jointCalls()), (std::vector<std::int64_t>{0, 1, 1, 2, 3}));
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{20, 20}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<std::int64_t>{0, 1}));
}

// The symbol limit changes how far a frame's tokens push the decoder. With 2, the second
// zero-duration token at frame 1 moves it to 3 rather than 2. With 1, each duration-1 token moves
// two frames (0, 2, 4), and the move from 4 is held at 5, whose token is not recorded.
TEST_F(TdtDecoderV3Test, SymbolsPerStepForceTheFrameOn) {
    const std::vector<TdtScriptStep> steps{blankStep(0), tokenStep(20, 0), blankStep(), blankStep(), blankStep()};
    TdtDecoderState two(2);
    decode(window(steps), two, configWith([](TdtConfig& c) { c.maxSymbolsPerStep = 2; }));
    EXPECT_EQ(frames(jointCalls()), (std::vector<std::int64_t>{0, 1, 1, 3, 4}));

    testsupport::clearTdtCalls(log_);
    TdtDecoderState one(2);
    const TdtHypothesis hypothesis = decode(window(std::vector<TdtScriptStep>(6, tokenStep(30))), one,
                                            configWith([](TdtConfig& c) { c.maxSymbolsPerStep = 1; }));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(frames(jointCalls()), (std::vector<std::int64_t>{0, 2, 4, 5}));  // never past L - 1
}

// The window stops once 150 tokens are recorded, one per frame 0-149; the 151st decision is
// neither recorded nor fed, and timeJump comes out negative, 151 - 188 = -37.
TEST_F(TdtDecoderV3Test, TokenBudgetStopsTheWindowEarly) {
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(window(std::vector<TdtScriptStep>(188, tokenStep(30))), state);
    ASSERT_EQ(hypothesis.ySequence.size(), 150u);
    EXPECT_EQ(hypothesis.timestamps.back(), 149);
    EXPECT_EQ(state.timeJump, 151 - 188);
    EXPECT_EQ(predictionCalls().size(), 151u);  // priming and 150 tokens, not the 151st
}

// Token 40 at frame 3 has duration class 2 and would move to 5, which is L, so it is dropped:
// nothing is recorded, lastToken stays the entry 3, and timeJump is 0.
TEST_F(TdtDecoderV3Test, TokenAdvancingPastTheEndIsNotRecorded) {
    TdtDecoderState state(2);
    state.lastToken = 3;
    const std::vector<TdtScriptStep> steps{blankStep(), blankStep(), blankStep(), tokenStep(40, 2), blankStep()};
    const TdtHypothesis hypothesis = decode(window(steps), state);
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(hypothesis.lastToken, 3);
    EXPECT_EQ(state.lastToken, 3);
    EXPECT_EQ(state.timeJump, 0);
}

// With offset 100 and threshold 103, tokens at global frames 101 and 102 go into the suppressed
// lists yet are still fed to the predictor (hidden 1 and 2). Token 51's duration skips frame 3,
// and 52 at global 104 is emitted. Only emitted tokens count toward the score of 0.9.
TEST_F(TdtDecoderV3Test, TokensBeforeTheEmissionThresholdAreSuppressedButFed) {
    const std::vector<TdtScriptStep> steps{blankStep(), tokenStep(50), tokenStep(51, 2), blankStep(), tokenStep(52),
                                           blankStep()};
    TdtDecoderV3::Window w = window(steps);
    w.globalFrameOffset = 100;
    w.emitTokensAfterGlobalFrame = 103;
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(w, state);
    EXPECT_EQ(hypothesis.suppressedTokens, (std::vector<std::int64_t>{50, 51}));
    EXPECT_EQ(hypothesis.suppressedTimestamps, (std::vector<std::int64_t>{101, 102}));
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{52}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{104}));
    EXPECT_FLOAT_EQ(hypothesis.score, 0.9f);
    EXPECT_EQ(predictionCalls(), (std::vector<PredictionCall>{{blank, 0}, {50, 1}, {51, 2}, {52, 3}}));
}

// After the ten main-loop calls at frames 0-9, the last window probes the end again: five more
// blank decisions at frames 9, 9, 8, 9, 9 end the tail. No timeJump and no cached predictor output
// are left for a next window.
TEST_F(TdtDecoderV3Test, LastWindowTailStopsAfterFiveBlanks) {
    TdtDecoderV3::Window w = window(blanks(10));
    w.isLastChunk = true;
    TdtDecoderState state(2);
    decode(w, state);
    const std::vector<std::int64_t> all = frames(jointCalls());
    EXPECT_EQ(std::vector<std::int64_t>(all.begin() + 10, all.end()), (std::vector<std::int64_t>{9, 9, 8, 9, 9}));
    EXPECT_FALSE(state.timeJump);
    EXPECT_FALSE(state.predictorOutput);
}

// Token 60 reaches L in the main loop, so only the tail emits. Its first token is 61 from frame 9,
// every tail token is stamped at global frame 1009 whatever frame was probed, and it stops at ten
// tokens.
TEST_F(TdtDecoderV3Test, LastWindowTailStopsAfterItsStepBudget) {
    std::vector<TdtScriptStep> steps = blanks(8);
    steps.push_back(tokenStep(60, 2));  // frame 8: advances to L, not recorded in the main loop
    steps.push_back(tokenStep(61, 1));
    TdtDecoderV3::Window w = window(steps);
    w.isLastChunk = true;
    w.globalFrameOffset = 1000;
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(w, state);
    EXPECT_EQ(hypothesis.ySequence.size(), 10u);
    EXPECT_EQ(hypothesis.ySequence.front(), 61);
    EXPECT_EQ(hypothesis.timestamps, std::vector<std::int64_t>(10, 1009));
    EXPECT_EQ(hypothesis.tokenDurations[2], 2);  // the tail records the duration itself
    const std::vector<std::int64_t> all = frames(jointCalls());
    // Tail probes start at index 9, after the main loop's nine calls at frames 0-8.
    EXPECT_EQ(std::vector<std::int64_t>(all.begin() + 9, all.begin() + 12), (std::vector<std::int64_t>{9, 9, 8}));
    EXPECT_FALSE(state.timeJump);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_EQ(state.lastToken, 61);
}

// The vocabulary lets the decoder look up the piece of the chosen token and of each top-K
// candidate under the hinted language.
TEST_F(TdtDecoderV3Test, LanguageHintReplacesTokensOfAnotherScript) {
    const TdtDecoderV3::Vocabulary vocabulary{{506, "\u2581the"}, {575, "\u2581and"}, {7, "\u2581le"},
                                              {8, "\u2581la"},    {9, "\u2581\u043f\u0440\u0438"},
                                              {10, "\u2581hello"}, {12, "\u2581"}};
    // A replacement's confidence is the softmax of its logit over the top-K logits: with 5, 4, 3
    // the second gets e^-1 / (1 + e^-1 + e^-2), about 0.245. A kept token keeps the joint's
    // probability of 0.8.
    const float e1 = std::exp(-1.0f);
    const float e2 = std::exp(-2.0f);
    struct Case {
        Language language;
        TdtScriptStep step;
        std::int64_t token;
        float confidence;
    };
    // French replaces 506 with 7 but keeps 506 when the top-K offers only 575 and 9, and keeps a
    // chosen 7. Russian replaces 10 with 9 and keeps 12. English replaces nothing.
    const Case cases[] = {
        {Language::french, {506, 1, 0.8f, {{506, 5}, {7, 4}, {8, 3}}}, 7, e1 / (1 + e1 + e2)},
        {Language::french, {506, 1, 0.8f, {{506, 5}, {575, 4}, {9, 3}}}, 506, 0.8f},
        {Language::french, {7, 1, 0.8f, {{506, 5}, {7, 4}, {8, 3}}}, 7, 0.8f},
        {Language::russian, {10, 1, 0.8f, {{10, 5}, {9, 4}, {575, 3}}}, 9, e1 / (1 + e1 + e2)},
        {Language::russian, {12, 1, 0.8f, {{12, 5}, {9, 4}, {575, 3}}}, 12, 0.8f},
        {Language::english, {10, 1, 0.8f, {{10, 5}, {9, 4}, {575, 3}}}, 10, 0.8f},
    };
    for (const Case& c : cases) {
        // A second, blank frame ends the window after the single decision.
        TdtDecoderV3::Window w = window({c.step, blankStep()});
        w.language = c.language;
        w.vocabulary = &vocabulary;
        TdtDecoderState state(2);
        const TdtHypothesis hypothesis = decode(w, state);
        ASSERT_EQ(hypothesis.ySequence.size(), 1u);
        EXPECT_EQ(hypothesis.ySequence[0], c.token) << rawValue(c.language);
        EXPECT_NEAR(hypothesis.tokenConfidences[0], c.confidence, 1e-6) << rawValue(c.language);
    }
}

// Checks whether the last token's predictor output stays cached for the next window. Without a
// given set, 7956 drops it and 55 keeps it. A set of {55} turns both around, so a given set is
// used in place of whatever applies without one. A last chunk drops it regardless.
TEST_F(TdtDecoderV3Test, PredictorOutputAfterTheCall) {
    struct Case {
        std::int64_t lastToken;
        std::optional<std::set<std::int64_t>> punctuation;
        bool isLastChunk;
        bool kept;
    };
    const Case cases[] = {
        {7956, std::nullopt, false, false},
        {55, std::nullopt, false, true},
        {55, std::set<std::int64_t>{55}, false, false},
        {7956, std::set<std::int64_t>{55}, false, true},
        {55, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        TdtDecoderV3::Window w = window({tokenStep(c.lastToken), blankStep(), blankStep()});
        w.punctuationTokenIds = c.punctuation;
        w.isLastChunk = c.isLastChunk;
        TdtDecoderState state(2);
        decode(w, state);
        EXPECT_EQ(state.lastToken, c.lastToken);
        ASSERT_EQ(static_cast<bool>(state.predictorOutput), c.kept) << c.lastToken;
        if (c.kept) {
            EXPECT_EQ(state.predictorOutput->value(0), c.lastToken);
        }
    }
}

// Each failure's message is compared exactly; duration class 7 falls outside the joint's duration
// bins.
TEST_F(TdtDecoderV3Test, FailuresCarryTheirTexts) {
    TdtDecoderState state(2);
    EXPECT_EQ(failureText([&] { decode(window({tokenStep(5, 7), blankStep()}), state); }),
              "Duration bin index out of range: 7");

    auto silent = testsupport::loadTdtPredictionNetwork(folder_ / "Silent.mlmodelc",
                                                        TdtPredictionOptions{}.withoutDecoder());
    auto wide = testsupport::loadTdtPredictionNetwork(folder_ / "Wide.mlmodelc",
                                                      TdtPredictionOptions{}.withDecoderShape({1, 2, 640}));
    auto pairless = testsupport::loadTdtJoint(folder_ / "Pairless.mlmodelc",
                                              TdtJointOptions{}.withTopK(2).omitting("top_k_logits"));
    struct Case {
        std::shared_ptr<const platform::ml::MLModel> prediction;
        std::shared_ptr<const platform::ml::MLModel> joint;
        std::optional<Language> language;
        std::string text;
    };
    // The pairless joint fails only with a language hint set, since only the hint reads top-K; the
    // same joint decodes without a hint further down.
    const Case cases[] = {
        {silent, joint_, std::nullopt, "Invalid decoder output"},
        {wide, joint_, std::nullopt, "Decoder projection time axis must be 1: [1, 2, 640]"},
        {prediction_, pairless, Language::german,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
    };
    for (const Case& c : cases) {
        TdtDecoderV3::Window w = window(blanks(3));
        w.decoderModel = c.prediction;
        w.jointModel = c.joint;
        w.language = c.language;
        TdtDecoderState fresh(2);
        EXPECT_EQ(failureText([&] { decode(w, fresh); }), c.text);
    }
    TdtDecoderV3::Window withoutLanguage = window(blanks(3));
    withoutLanguage.jointModel = pairless;
    TdtDecoderState fresh(2);
    EXPECT_NO_THROW(decode(withoutLanguage, fresh));

    // A 512-wide encoder in time-by-hidden layout is refused with its shape and the expected width
    // of 1024.
    TdtDecoderV3::Window narrow = window(blanks(3));
    narrow.encoderOutput = testsupport::makeEncoderOutput(blanks(3), 512, EncoderLayout::timeHidden);
    EXPECT_EQ(failureText([&] { decode(narrow, fresh); }), "Encoder hidden size mismatch: [1, 3, 512], expected 1024");
}

// Decoding starts at frame 2, feeds token 34, then fails on duration class 9 at frame 3. lastToken
// and timeJump go back to their entry values, but the predictor output does not.
TEST_F(TdtDecoderV3Test, FailureKeepsTheEntryTokenAndTimeJump) {
    TdtDecoderState state(2);
    state.lastToken = 33;
    state.timeJump = 2;  // starts at frame 2
    EXPECT_EQ(failureText([&] { decode(window({blankStep(), blankStep(), tokenStep(34), tokenStep(5, 9)}), state); }),
              "Duration bin index out of range: 9");
    EXPECT_EQ(state.lastToken, 33);
    EXPECT_EQ(state.timeJump, 2);
    ASSERT_TRUE(state.predictorOutput);  // already advanced to the fed token
    EXPECT_EQ(state.predictorOutput->value(0), 34);
}

// Runtime errors and cancellation reach the caller as their own exception types, not as decoder
// message texts.
TEST_F(TdtDecoderV3Test, PredictionErrorsAndCancellationPassThrough) {
    TdtDecoderState threeLayers(3);  // the network takes two layers: the runtime refuses the state
    EXPECT_THROW(decode(window(blanks(3)), threeLayers), platform::ml::MLError);

    // A stop requested before the call is enough for the decoder to throw CancellationError.
    std::stop_source stop;
    stop.request_stop();
    TdtDecoderState state(2);
    TdtDecoderV3 decoder(ASRConfig::defaultConfig());
    EXPECT_THROW(decoder.decodeWithTimings(window(blanks(3)), state, stop.get_token()), CancellationError);
}

// The English blocklist holds 44 ids, among them 506, the token the French hint replaces above.
TEST(TdtDecoderV3BlocklistTest, HoldsTheFortyFourEnglishIds) {
    EXPECT_EQ(TdtDecoderV3::englishBlocklistIds().size(), 44u);
    EXPECT_TRUE(TdtDecoderV3::englishBlocklistIds().contains(506));
    EXPECT_TRUE(TdtDecoderV3::englishBlocklistIds().contains(5726));
}

}  // namespace
}  // namespace tessaro
