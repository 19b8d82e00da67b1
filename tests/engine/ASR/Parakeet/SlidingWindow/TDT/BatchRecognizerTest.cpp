/*
 * Tests the batch recognizer's recovery from empty decodes. It covers the length-policy flag set
 * and its text, the fixed order of retry policies, the gate that picks which windows earn a retry,
 * and the check on a retried hypothesis. It then drives the whole retry loop through a scripted
 * TimelineRecognizer. RecoveryFixture's decode callback returns two tokens only for policies
 * marked credible, so each test picks the retry that succeeds and then reads back the policies the
 * recognizer was called with, in order. Model-version family membership is checked last, since
 * recovery runs only for that family.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/BatchRecognizer.hpp"

#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TimelineRecognizer.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaro {
namespace {

using chunktest::TimelineRecognizer;
using Policy = InferenceLengthPolicy;

// The text lists members in a fixed order, whatever order they were combined in, and the empty set
// reads "actual".
TEST(InferenceLengthPolicyTest, DescribesItsMembersInOrder) {
    EXPECT_EQ(Policy().description(), "actual");
    EXPECT_EQ(Policy::encoderFull.description(), "encoderFull");
    EXPECT_EQ((Policy::trimmedTail | Policy::encoderFull).description(), "encoderFull+trimmedTail");
    EXPECT_EQ((Policy::trimmedTail | Policy::preprocessorFull | Policy::encoderFull).description(),
              "encoderFull+preprocessorFull+trimmedTail");
    EXPECT_EQ(Policy::preprocessorFull.rawValue(), 2);
    EXPECT_TRUE((Policy::encoderFull | Policy::trimmedTail).contains(Policy::trimmedTail));
    EXPECT_FALSE(Policy::encoderFull.contains(Policy::trimmedTail));
}

// Three single policies come first, then two combined with trimmedTail. With the first plain run,
// this makes the six calls counted when no retry succeeds.
TEST(BatchRecognizerTest, RecoveryPoliciesInTheirOrder) {
    const auto& policies = BatchRecognizer::emptyDecodeRecoveryPolicies();
    const std::vector<std::string> texts{"encoderFull", "preprocessorFull", "trimmedTail", "encoderFull+trimmedTail",
                                         "preprocessorFull+trimmedTail"};
    ASSERT_EQ(policies.size(), texts.size());
    for (std::size_t index = 0; index < texts.size(); ++index) EXPECT_EQ(policies[index].description(), texts[index]);
}

std::vector<float> sine(std::size_t count, float amplitude) {
    std::vector<float> samples(count);
    for (std::size_t index = 0; index < count; ++index) {
        samples[index] = amplitude * static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * index / 16000.0));
    }
    return samples;
}

// The cases show what blocks a retry: fewer than 32,000 samples, silence, a low root mean square,
// or any non-finite sample. They also show that the actual length counts rather than the buffer
// size, so a 240,000-sample buffer holding 20,000 real samples is refused, while an actual length
// past the buffer is still accepted.
TEST(BatchRecognizerTest, RecoversOnlyLongAudibleWindows) {
    std::vector<float> window = sine(20000, 0.1f);
    window.resize(240000, 0.0f);
    std::vector<float> withInfinity = sine(32000, 0.1f);
    // One bad sample anywhere is enough to refuse recovery, even though the rest is an audible
    // tone.
    withInfinity[5] = std::numeric_limits<float>::infinity();
    std::vector<float> withNan = sine(32000, 0.1f);
    withNan[5] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> samples;
        std::int64_t actualLength;
        bool recover;
        const char* what;
    };
    const Case cases[] = {
        {sine(31999, 0.5f), 31999, false, "31,999 samples"},
        {std::vector<float>(32000, 0.0f), 32000, false, "32,000 samples of silence"},
        {window, 20000, false, "a window with 20,000 real samples"},
        {sine(32000, 0.1f), 32000, true, "32,000 samples of a sine of amplitude 0.1"},
        {sine(32000, 0.1f), 100000, true, "an actual length past the samples"},
        {sine(40000, 0.0042f), 40000, false, "root mean square just below 0.003"},
        {sine(40000, 0.0043f), 40000, true, "root mean square just above 0.003"},
        {withInfinity, 32000, false, "an infinite sample"},
        {withNan, 32000, false, "a NaN sample"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BatchRecognizer::shouldRecoverEmptyDecode(c.samples, c.actualLength), c.recover) << c.what;
    }
}

// Token count and confidences are set separately, so the two lengths can disagree, as in the
// empty-confidence case.
TdtHypothesis hypothesisWith(std::size_t tokens, std::vector<float> confidences) {
    TdtHypothesis hypothesis;
    hypothesis.ySequence.assign(tokens, 5);
    hypothesis.tokenConfidences = std::move(confidences);
    return hypothesis;
}

// A single token fails even at full confidence. Two tokens at 0.7 pass, two tokens with no
// confidences fail, and a 0.6 beside a 0.79 fails.
TEST(BatchRecognizerTest, CredibleRecoveryNeedsTwoConfidentTokens) {
    EXPECT_FALSE(BatchRecognizer::recoveryIsCredible(hypothesisWith(1, {1.0f})));
    EXPECT_TRUE(BatchRecognizer::recoveryIsCredible(hypothesisWith(2, {0.7f, 0.7f})));
    EXPECT_FALSE(BatchRecognizer::recoveryIsCredible(hypothesisWith(2, {})));
    EXPECT_FALSE(BatchRecognizer::recoveryIsCredible(hypothesisWith(2, {0.6f, 0.79f})));
    EXPECT_FALSE(BatchRecognizer::recoveryIsCredible(hypothesisWith(0, {})));
}

// A recogniser whose runs decode nothing unless the policy is one of `credible`.
struct RecoveryFixture {
    // The decode callback ignores the window and answers by policy. Credible policies get token
    // ids 11 and 12 at frames 3 and 4 with confidences 0.9 and 0.8, enough for recoveryIsCredible.
    explicit RecoveryFixture(std::vector<Policy> credible, std::optional<AsrModelVersion> version = AsrModelVersion::v3,
                             bool suppressFirst = false) {
        TimelineRecognizer::Options options;
        options.version = version;
        options.decode = [credible, suppressFirst](const BatchRecognizer::WindowInference&, Policy policy) {
            std::vector<FrameToken> tokens;
            if (std::find(credible.begin(), credible.end(), policy) != credible.end()) {
                tokens = {{11, 3, 0.9f, 1}, {12, 4, 0.8f, 1}};
            } else if (suppressFirst && policy.isEmpty()) {
                tokens = {{13, 1, 0.9f, 1}};
            }
            return tokens;
        };
        recognizer = std::make_unique<TimelineRecognizer>(options);
        // 40,000 real samples (2.5 s at 16 kHz) padded with silence to a 240,000-sample buffer,
        // matching originalLength below and the "2.5 s" in the log line.
        samples = sine(40000, 0.1f);
        samples.resize(240000, 0.0f);
    }

    BatchRecognizer::InferenceResult run(TdtDecoderState& state, std::optional<std::int64_t> emitAfter = {}) {
        BatchRecognizer::WindowInference window;
        window.samples = samples;
        window.originalLength = 40000;
        window.emitTokensAfterGlobalFrame = emitAfter;
        return recognizer->executeMLInferenceWithTimings(window, state, {});
    }

    std::vector<Policy> policies() const {
        std::vector<Policy> result;
        // Policies in the order the recognizer was called, so the first entry is always the plain
        // run.
        for (const auto& call : recognizer->calls()) result.push_back(call.policy);
        return result;
    }

    std::unique_ptr<TimelineRecognizer> recognizer;
    std::vector<float> samples;
};

// The plain run and the encoderFull and preprocessorFull retries decode nothing; trimmedTail is
// credible, and the loop stops there. Setting lastToken to 77 first shows that the decoder state
// is taken from the accepted retry.
TEST(BatchRecognizerTest, EmptyDecodeIsRetriedUntilACredibleOne) {
    LogCapture log;
    RecoveryFixture fixture({Policy::trimmedTail});
    TdtDecoderState state(2);
    state.lastToken = 77;
    const auto result = fixture.run(state);
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(fixture.policies(),
              (std::vector<Policy>{Policy(), Policy::encoderFull, Policy::preprocessorFull, Policy::trimmedTail}));
    EXPECT_EQ(state.timeJump, Policy::trimmedTail.rawValue());  // the state the accepted retry left
    EXPECT_EQ(state.lastToken, 12);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Empty decode of 2.5 s of speech recovered with the trimmedTail length policy (#909): 2 tokens");
}

// With no credible policy, all five retries run, yet the empty first hypothesis and the state it
// left (timeJump 0, lastToken 77) are kept.
TEST(BatchRecognizerTest, NoCredibleRetryKeepsTheFirstResultAndItsState) {
    RecoveryFixture fixture({});
    TdtDecoderState state(2);
    state.lastToken = 77;
    const auto result = fixture.run(state);
    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    EXPECT_EQ(fixture.policies().size(), 6u);
    EXPECT_EQ(state.timeJump, 0);  // as the first run left it
    EXPECT_EQ(state.lastToken, 77);
}

// v2, tdtCtc110m, tdtJa and a missing model version each get only the plain run. An ultra run
// whose only token falls before emitAfter 100 is not retried either, because that token is
// suppressed rather than absent.
TEST(BatchRecognizerTest, NoRecoveryOutsideTheV3FamilyOrAfterSuppressedTokens) {
    for (AsrModelVersion version : {AsrModelVersion::v2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa}) {
        RecoveryFixture fixture({Policy::encoderFull}, version);
        TdtDecoderState state(2);
        EXPECT_TRUE(fixture.run(state).hypothesis.ySequence.empty());
        EXPECT_EQ(fixture.policies().size(), 1u);
    }
    RecoveryFixture noModels({Policy::encoderFull}, std::nullopt);
    TdtDecoderState state(2);
    noModels.run(state);
    EXPECT_EQ(noModels.policies().size(), 1u);

    RecoveryFixture suppressed({Policy::encoderFull}, AsrModelVersion::ultra, true);
    const auto result = suppressed.run(state, 100);
    EXPECT_EQ(result.hypothesis.suppressedTokens, (std::vector<std::int64_t>{13}));
    EXPECT_EQ(suppressed.policies().size(), 1u);
}

TEST(BatchRecognizerTest, QuietOrShortWindowsAreNotRetried) {
    // Amplitude 0.001 gives a root mean square near 0.0007, under 0.003, so even 240,000 samples
    // are not retried.
    RecoveryFixture fixture({Policy::encoderFull});
    fixture.samples = sine(240000, 0.001f);
    TdtDecoderState state(2);
    fixture.run(state);
    EXPECT_EQ(fixture.policies().size(), 1u);
}

TEST(AsrModelVersionTest, V3FamilyIsTheFourNewerModels) {
    // Seven versions, four of them in the family.
    const std::pair<AsrModelVersion, bool> cases[] = {
        {AsrModelVersion::v2, false},     {AsrModelVersion::v3, true},          {AsrModelVersion::redux, true},
        {AsrModelVersion::ultra, true},   {AsrModelVersion::phonon2, true},     {AsrModelVersion::tdtCtc110m, false},
        {AsrModelVersion::tdtJa, false},
    };
    for (const auto& [version, family] : cases) EXPECT_EQ(isV3Family(version), family);
}

}  // namespace
}  // namespace tessaro
