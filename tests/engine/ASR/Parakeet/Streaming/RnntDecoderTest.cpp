/*
 * Tests RnntDecoder's greedy decoding over scripted EOU models. Each decoder() call writes fresh
 * bundles under a unique log name, so calls() reads per-model call counts for that decoder only.
 * encoderOutput puts the chunk number in channel 0 and the frame index in channel 1, matching the
 * (chunk, frame) keys the scripts use to choose tokens. The tests cover the frame range, blank
 * handling, the two-token limit per frame, stopping at token 1024, the fused model giving the same
 * result, strided input, output errors, and state rollback after a failed call.
 */
#include "engine/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/support/EouScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::DecodeResult;
using tessaro::RnntDecoder;
using testsupport::EouModelOptions;

namespace {

// Channel count of the encoder frames, also passed to the scripted models. The h and c states are
// 640 wide regardless.
constexpr std::int64_t hidden = 8;

// An encoder output [1, H, frames] of chunk `chunk`, optionally inside a wider
// buffer so that its time stride is padded.
std::shared_ptr<MLMultiArray> encoderOutput(std::int64_t chunk, std::int64_t frames, bool padded = false) {
    // The padded layout stores 5 unused frames, so the time stride is frames + 5 while only frames
    // columns are read.
    const std::int64_t stored = padded ? frames + 5 : frames;
    auto array = MLMultiArray::make({1, hidden, stored}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
        array->setValueAt({0, 0, t}, static_cast<double>(chunk));
        array->setValueAt({0, 1, t}, static_cast<double>(t));
    }
    if (!padded) return array;
    // A view of the first frames columns that keeps the wider buffer's strides.
    return MLMultiArray::view(array, 0, {1, hidden, frames}, array->strides());
}

// Reads by linear index, so the state comparisons cover every element in storage order.
std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(static_cast<float>(array.value(i)));
    return out;
}

class RnntDecoderTest : public ::testing::Test {
protected:
    // A decoder over freshly written scripted models; calls counted under a new log name.
    RnntDecoder decoder(EouModelOptions options) {
        // A process-wide counter gives each decoder its own log and folder, so counts from earlier
        // decoders in the same test never mix in.
        static std::atomic<int> serial{0};
        log = "rnnt-" + std::to_string(++serial);
        options.log = log;
        options.hidden = hidden;
        const auto folder = temporary / log;
        std::filesystem::create_directories(folder);
        std::map<std::string, std::shared_ptr<const MLModel>> models;
        for (const auto& [name, function] : testsupport::eouBundles(options)) {
            platform::ml::writeScriptedBundle(folder / name, function);
            models[name] = MLModel::load(folder / name);
        }
        // Only withFused() options produce this bundle. Without it the decoder gets nullptr and
        // runs the separate decoder and joint models.
        const auto fused = models.find("decoder_joint_decision_fused.mlmodelc");
        return RnntDecoder(models["decoder.mlmodelc"], models["joint_decision.mlmodelc"],
                           fused == models.end() ? nullptr : fused->second);
    }
    testsupport::EouCallCounts calls() const { return testsupport::eouCallCounts(log); }

    testsupport::TemporaryFolder temporary;
    std::string log;
};

// Decoding starts at skip and stops at the valid length, clamped to the 3 frames present (9 gives
// 3). A skip at or past the end, or a valid length of 0, gives an empty result.
TEST_F(RnntDecoderTest, FrameRangeFollowsValidLengthAndSkip) {
    struct Case {
        std::int64_t skip;
        std::optional<std::int64_t> valid;
        DecodeResult result;
    };
    const std::vector<Case> cases{
        {0, std::nullopt, {{11, 12, 13}, {0, 1, 2}, false}},
        {0, 9, {{11, 12, 13}, {0, 1, 2}, false}},
        {0, 2, {{11, 12}, {0, 1}, false}},
        {1, std::nullopt, {{12, 13}, {1, 2}, false}},
        {0, 0, {}},
        {3, std::nullopt, {}},
        {5, 9, {}},
    };
    for (const Case& entry : cases) {
        RnntDecoder rnnt = decoder(EouModelOptions().withScript({{{0, 0}, {11}}, {{0, 1}, {12}}, {{0, 2}, {13}}}));
        EXPECT_EQ(rnnt.decodeWithEOU(encoderOutput(0, 3), entry.skip, entry.valid), entry.result)
            << entry.skip << " " << entry.valid.value_or(-1);
    }
}

// With no script every step is blank. Each of the 4 frames costs one joint and one decoder call,
// and the states and the initial last token 1026 stay as they were.
TEST_F(RnntDecoderTest, ABlankFirstStepEmitsNothingAndKeepsTheState) {
    RnntDecoder rnnt = decoder(EouModelOptions());
    const auto h = rnnt.hState();
    const auto c = rnnt.cState();
    EXPECT_EQ(rnnt.decodeWithEOU(encoderOutput(0, 4), 0, std::nullopt), DecodeResult{});
    EXPECT_EQ(rnnt.hState(), h);
    EXPECT_EQ(rnnt.cState(), c);
    EXPECT_EQ(rnnt.lastToken(), 1026);
    EXPECT_EQ(calls().joint, 4);
    EXPECT_EQ(calls().decoder, 4);
}

// At frame 1 the blank 1026 comes first, so the scripted 5 is never reached. Frame 2 emits 6 and
// then an unscripted blank.
TEST_F(RnntDecoderTest, AScriptedBlankEndsItsFrame) {
    RnntDecoder rnnt = decoder(EouModelOptions().withScript({{{0, 1}, {1026, 5}}, {{0, 2}, {6}}}));
    EXPECT_EQ(rnnt.decodeWithEOU(encoderOutput(0, 3), 0, std::nullopt), (DecodeResult{{6}, {2}, false}));
    EXPECT_EQ(calls().joint, 4);  // frames 0 and 1 one step each, frame 2 a token and a blank
}

// Frame 1 stops after two tokens, so 23 is never asked for. The state values are the ones the
// scripted decoder gives after those steps.
TEST_F(RnntDecoderTest, TwoTokensAFrameAndNoThirdStep) {
    RnntDecoder rnnt = decoder(EouModelOptions().withScript({{{0, 1}, {21, 22, 23}}}));
    EXPECT_EQ(rnnt.decodeWithEOU(encoderOutput(0, 3), 0, std::nullopt), (DecodeResult{{21, 22}, {1, 1}, false}));
    // Frames 0 and 2 take one step each, frame 1 exactly two.
    EXPECT_EQ(calls().joint, 4);
    EXPECT_EQ(rnnt.lastToken(), 22);
    EXPECT_EQ(values(*rnnt.hState()), std::vector<float>(640, 2.0f));
    EXPECT_EQ(values(*rnnt.cState()), std::vector<float>(640, 1026.0f + 21.0f));
}

// Reaching 1024 sets the end flag and stops decoding without adding 1024 to the tokens, so frame
// 6's 33 is never read. The joint counts run 1 + 1 + 2 + 2 + 1 + 1 = 8.
TEST_F(RnntDecoderTest, TheEndOfUtteranceTokenStopsTheChunk) {
    RnntDecoder rnnt = decoder(EouModelOptions().withScript({{{0, 2}, {31}}, {{0, 3}, {32}}, {{0, 5}, {1024}}, {{0, 6}, {33}}}));
    EXPECT_EQ(rnnt.decodeWithEOU(encoderOutput(0, 8), 0, std::nullopt), (DecodeResult{{31, 32}, {2, 3}, true}));
    EXPECT_EQ(rnnt.lastToken(), 32);
    EXPECT_EQ(values(*rnnt.hState()), std::vector<float>(640, 2.0f));
    // One step a frame, two after a token (the second is blank), nothing after frame 5.
    EXPECT_EQ(calls().joint, 8);
}

// The result is the same whether the decoder model runs 1 or 3 steps.
TEST_F(RnntDecoderTest, OnlyTheLastDecoderStepReachesTheJoint) {
    for (std::int64_t steps : {1, 3}) {
        RnntDecoder rnnt = decoder(EouModelOptions().withDecoderSteps(steps).withScript({{{0, 0}, {41, 42}}}));
        EXPECT_EQ(rnnt.decodeWithEOU(encoderOutput(0, 2), 0, std::nullopt), (DecodeResult{{41, 42}, {0, 0}, false}))
            << steps;
    }
}

// The fused run must match the reference in tokens, frames, last token and h state while using
// only the fused model. Both runs take 6 steps.
TEST_F(RnntDecoderTest, TheFusedModelRunsEachStepInOnePrediction) {
    const testsupport::EouScript script{{{0, 0}, {51}}, {{0, 1}, {52, 53}}, {{0, 3}, {1024}}};
    RnntDecoder reference = decoder(EouModelOptions().withScript(script));
    const DecodeResult expected = reference.decodeWithEOU(encoderOutput(0, 5), 0, std::nullopt);
    EXPECT_EQ(expected, (DecodeResult{{51, 52, 53}, {0, 1, 1}, true}));
    // Steps: frame 0 token and blank, frame 1 two tokens, frame 2 blank, frame 3 the end.
    EXPECT_EQ(calls().decoder, 6);
    EXPECT_EQ(calls().joint, 6);

    RnntDecoder fused = decoder(EouModelOptions().withScript(script).withFused());
    EXPECT_TRUE(fused.usesFusedModel());
    EXPECT_EQ(fused.decodeWithEOU(encoderOutput(0, 5), 0, std::nullopt), expected);
    EXPECT_EQ(calls().fused, 6);
    EXPECT_EQ(calls().decoder, 0);
    EXPECT_EQ(calls().joint, 0);
    EXPECT_EQ(fused.lastToken(), reference.lastToken());
    EXPECT_EQ(values(*fused.hState()), values(*reference.hState()));
}

// Scripts keyed to chunk 2 must fire the same way whether frames are read through the padded
// stride or the dense one.
TEST_F(RnntDecoderTest, PaddedStridesReadTheSameFrames) {
    const testsupport::EouScript script{{{2, 0}, {61}}, {{2, 2}, {62}}};
    RnntDecoder dense = decoder(EouModelOptions().withScript(script));
    RnntDecoder padded = decoder(EouModelOptions().withScript(script));
    EXPECT_EQ(padded.decodeWithEOU(encoderOutput(2, 3, true), 0, std::nullopt),
              dense.decodeWithEOU(encoderOutput(2, 3), 0, std::nullopt));
    EXPECT_EQ(padded.lastToken(), 62);
}

// Each missing output raises RnntDecoderError carrying that output's name, on both the separate
// and the fused path, and the last token stays at its initial value.
TEST_F(RnntDecoderTest, MissingOutputsAreNamed) {
    struct Case {
        std::string output;
        bool fused;
    };
    for (const Case& entry : {Case{"c_out", false}, Case{"h_out", false}, Case{"decoder", false},
                              Case{"token_id", false}, Case{"c_out", true}, Case{"token_id", true}}) {
        RnntDecoder rnnt = decoder(entry.fused ? EouModelOptions().withScript({{{0, 0}, {71}}}).omitting(entry.output).withFused()
                                           : EouModelOptions().withScript({{{0, 0}, {71}}}).omitting(entry.output));
        try {
            rnnt.decodeWithEOU(encoderOutput(0, 2), 0, std::nullopt);
            ADD_FAILURE() << entry.output;
        } catch (const tessaro::RnntDecoderError& error) {
            EXPECT_EQ(error.outputName(), entry.output);
            EXPECT_EQ(std::string(error.what()), "RNNT decoder missing expected output: " + entry.output);
        }
        EXPECT_EQ(rnnt.lastToken(), 1026);
    }
}

// A float16 decoder or state output is reported as processingFailed, naming its shape and type:
// [1, 640, 1] for the decoder and [1, 1, 640] for the states.
TEST_F(RnntDecoderTest, OutputsOfAnotherTypeAreProcessingFailures) {
    for (const std::string output : {"decoder", "h_out", "c_out"}) {
        RnntDecoder rnnt = decoder(EouModelOptions().withScript({{{0, 0}, {71}}}).inFloat16(output));
        try {
            rnnt.decodeWithEOU(encoderOutput(0, 2), 0, std::nullopt);
            ADD_FAILURE() << output;
        } catch (const tessaro::ASRError& error) {
            EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), "Unexpected RNNT decoder output " + output + ": [1, " +
                                           (output == "decoder" ? "640, 1]" : "1, 640]") + " Float16");
        }
    }
    // Encoder outputs go through the encoder frame checks.
    RnntDecoder rnnt = decoder(EouModelOptions());
    const auto halfPrecision = MLMultiArray::make({1, hidden, 2}, MLMultiArrayDataType::float16);
    EXPECT_THROW(rnnt.decodeWithEOU(halfPrecision, 0, std::nullopt), tessaro::ASRError);
}

// The clean run takes 6 joint calls (two in each frame), so failing at each of calls 1 to 5 covers
// failures in every frame. After each failure the initial last token and zero h state must be
// back, and a retry must equal the clean run.
TEST_F(RnntDecoderTest, AFailedCallLeavesTheStateForACleanRetry) {
    const testsupport::EouScript script{{{0, 0}, {81}}, {{0, 1}, {82, 83}}, {{0, 2}, {84}}};
    RnntDecoder clean = decoder(EouModelOptions().withScript(script));
    const DecodeResult expected = clean.decodeWithEOU(encoderOutput(0, 3), 0, std::nullopt);
    for (std::int64_t failing = 1; failing <= 5; ++failing) {
        RnntDecoder rnnt = decoder(EouModelOptions().withScript(script).failingAt("joint", failing));
        EXPECT_THROW(rnnt.decodeWithEOU(encoderOutput(0, 3), 0, std::nullopt), std::runtime_error) << failing;
        EXPECT_EQ(rnnt.lastToken(), 1026);
        EXPECT_EQ(values(*rnnt.hState()), std::vector<float>(640, 0.0f));
        EXPECT_EQ(rnnt.decodeWithEOU(encoderOutput(0, 3), 0, std::nullopt), expected) << failing;
        EXPECT_EQ(rnnt.lastToken(), clean.lastToken());
        EXPECT_EQ(values(*rnnt.cState()), values(*clean.cState()));
    }
}

// resetState brings back the blank last token 1026 and zeroed [1, 1, 640] h and c states.
TEST_F(RnntDecoderTest, ResetStateStartsANewStream) {
    RnntDecoder rnnt = decoder(EouModelOptions().withScript({{{0, 0}, {91}}}));
    rnnt.decodeWithEOU(encoderOutput(0, 1), 0, std::nullopt);
    EXPECT_EQ(rnnt.lastToken(), 91);
    rnnt.resetState();
    EXPECT_EQ(rnnt.lastToken(), 1026);
    EXPECT_EQ(rnnt.hState()->shape(), (platform::ml::MLShape{1, 1, 640}));
    EXPECT_EQ(values(*rnnt.hState()), std::vector<float>(640, 0.0f));
    EXPECT_EQ(values(*rnnt.cState()), std::vector<float>(640, 0.0f));
}

}  // namespace
