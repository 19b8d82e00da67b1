/*
 * Drives UnifiedRnntDecoder against scripted decoder and joint models, where the joint answers
 * with the code written in channel 0 of each encoder frame and -1 acts as blank. Each decoder gets
 * a freshly written scripted set through the fixture, and encoded() builds [1, 4, T] encoder
 * arrays by hand. The tests check the emissions (token, global frame, probability), the h/c state
 * and last token carried across calls, reset, and the per-frame symbol cap. They also check the
 * error text for missing outputs, bad ranges, shapes and types, and that any failure leaves the
 * state as it was before the call.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::UnifiedConfig;
using tessaro::UnifiedRnntDecoder;
using Emission = UnifiedRnntDecoder::Emission;
using testsupport::UnifiedModelOptions;

// Channel count of the hand-made encoder arrays.
constexpr std::int64_t hidden = 4;

// "encoder" [1, 4, T] with each frame's code in channel 0.
std::shared_ptr<MLMultiArray> encoded(const std::vector<std::int64_t>& codes) {
    // Only channel 0 is written, and frame t holds codes[t]. For example, {-1, 3} puts -1 in frame
    // 0 and 3 in frame 1.
    auto array = MLMultiArray::make({1, hidden, static_cast<std::int64_t>(codes.size())}, MLMultiArrayDataType::float32);
    for (std::size_t t = 0; t < codes.size(); ++t) array->setValueAt({0, 0, static_cast<std::int64_t>(t)}, static_cast<double>(codes[t]));
    return array;
}

class UnifiedRnntDecoderTest : public unifiedtest::UnifiedFixture {
protected:
    // Each call writes a new scripted set, so calls() counts refer to the latest decoder. The
    // config uses blank token 1024, h/c state of shape [2, 1, 640], and the given per-frame symbol
    // cap.
    UnifiedRnntDecoder decoder(const UnifiedModelOptions& options = {}, std::int64_t maxSymbols = 10) {
        const auto folder = writeSet(options);
        return UnifiedRnntDecoder(MLModel::load(folder / "parakeet_unified_decoder.mlmodelc"),
                                  MLModel::load(folder / "parakeet_unified_joint_decision_single_step.mlmodelc"),
                                  UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, 1024, maxSymbols, true));
    }

    // The decoder's state is what it was: same arrays, same last token.
    static void expectUnchanged(const UnifiedRnntDecoder& decoder, const UnifiedRnntDecoder::Array& h,
                                const UnifiedRnntDecoder::Array& c, std::int32_t last) {
        EXPECT_EQ(decoder.hState(), h);
        EXPECT_EQ(decoder.cState(), c);
        EXPECT_EQ(decoder.lastToken(), last);
    }

    // Returns the exception text so tests can match part of a message. A call that does not throw
    // yields "no error", which contains none of the expected messages.
    static std::string errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(UnifiedRnntDecoderTest, StartsFromBlankAndZeroState) {
    auto rnnt = decoder();
    EXPECT_EQ(rnnt.lastToken(), 1024);
    EXPECT_EQ(rnnt.hState()->shape(), (platform::ml::MLShape{2, 1, 640}));
    for (float value : rnnt.hState()->storage<float>()) ASSERT_EQ(value, 0.0f);
    for (float value : rnnt.cState()->storage<float>()) ASSERT_EQ(value, 0.0f);
}

TEST_F(UnifiedRnntDecoderTest, EmitsAtGlobalFramesAndCarriesTheStateAcrossCalls) {
    auto rnnt = decoder();
    // Code 3 at frame 1 and code 5 at frame 4 come out at 100 + 1 and 100 + 4. The repeated 3 at
    // frame 2 is the held token and gives nothing. Frames are reported as the offset plus the
    // array index, so in the third call frame 1 with offset 0 is reported as 1.
    const auto first = rnnt.decode(encoded({-1, 3, 3, -1, 5}), {0, 5}, 100);
    EXPECT_EQ(first, (std::vector<Emission>{{3, 101, 0.9f}, {5, 104, 0.9f}}));
    EXPECT_EQ(rnnt.lastToken(), 5);
    // The state is the one before the last token: after the steps of the blank and of 3 (h + 1 each).
    EXPECT_EQ(rnnt.hState()->value(0), 2.0);
    // The held token carries over: 5 again is no new token, 6 is.
    EXPECT_EQ(rnnt.decode(encoded({5, 6}), {0, 2}, 7), (std::vector<Emission>{{6, 8, 0.9f}}));
    // Only the frames of the range are decoded.
    EXPECT_EQ(rnnt.decode(encoded({1, 2, 3}), {1, 2}, 0), (std::vector<Emission>{{2, 1, 0.9f}}));

    // reset returns the decoder to the blank token and a zeroed state, as at construction.
    rnnt.reset();
    EXPECT_EQ(rnnt.lastToken(), 1024);
    EXPECT_EQ(rnnt.hState()->value(0), 0.0);
}

TEST_F(UnifiedRnntDecoderTest, BlankEverywhereOrAnEmptyRangeLeavesTheState) {
    auto rnnt = decoder(UnifiedModelOptions().logging("rnnt-blank"));
    // Decoding code 2 first makes 2 the held token, so later 2s emit nothing.
    rnnt.decode(encoded({2}), {0, 1}, 0);
    const auto h = rnnt.hState();
    const auto c = rnnt.cState();
    // Blank frames and a repeat of the held token emit nothing and keep the very same h and c
    // arrays and last token.
    EXPECT_TRUE(rnnt.decode(encoded({-1, -1, 2, -1}), {0, 4}, 0).empty());
    expectUnchanged(rnnt, h, c, 2);
    const auto before = calls();
    // An empty range {0, 0} emits nothing.
    EXPECT_TRUE(rnnt.decode(encoded({-1}), {0, 0}, 0).empty());
    expectUnchanged(rnnt, h, c, 2);
    // The opening prediction step still runs.
    EXPECT_EQ(calls().decoder, before.decoder + 1);
    EXPECT_EQ(calls().joint, before.joint);
}

TEST_F(UnifiedRnntDecoderTest, AJointThatNeverAnswersBlankGivesTheMostSymbolsPerFrame) {
    // With a cap of 3 symbols per frame, the joint's non-blank answers fill each frame: tokens 0–2
    // at frame 10, then tokens 3–5 at frame 11.
    auto rnnt = decoder(UnifiedModelOptions().neverAnsweringBlank(), 3);
    const auto emissions = rnnt.decode(encoded({-1, -1}), {0, 2}, 10);
    EXPECT_EQ(emissions, (std::vector<Emission>{{0, 10, 0.9f}, {1, 10, 0.9f}, {2, 10, 0.9f},
                                                {3, 11, 0.9f}, {4, 11, 0.9f}, {5, 11, 0.9f}}));
}

TEST_F(UnifiedRnntDecoderTest, AJointWithoutProbabilitiesGivesZero) {
    // Without a token_prob output, each emission's probability is 0 instead of the scripted 0.9.
    auto rnnt = decoder(UnifiedModelOptions().omitting("token_prob"));
    EXPECT_EQ(rnnt.decode(encoded({4}), {0, 1}, 0), (std::vector<Emission>{{4, 0, 0.0f}}));
}

TEST_F(UnifiedRnntDecoderTest, MissingOutputsAndFailuresLeaveTheStateUntouched) {
    struct Case {
        UnifiedModelOptions options;
        std::string error;
    };
    // Each case breaks one scripted output or call. The message must contain the expected text,
    // and the decoder must keep its initial state and the blank token.
    for (const Case& c : {Case{UnifiedModelOptions().omitting("token_id"), "Unified joint decision missing token_id"},
                          Case{UnifiedModelOptions().omitting("h_out"), "Unified decoder failed"},
                          Case{UnifiedModelOptions().omitting("decoder"), "Unified decoder failed"},
                          Case{UnifiedModelOptions().failingAt("joint", 3), "Scripted joint failure at call 3"},
                          Case{UnifiedModelOptions().failingAt("decoder", 2), "Scripted decoder failure at call 2"}}) {
        SCOPED_TRACE(c.error);
        auto rnnt = decoder(c.options);
        const auto h = rnnt.hState();
        const auto cell = rnnt.cState();
        EXPECT_NE(errorOf([&] { rnnt.decode(encoded({1, 2, 3}), {0, 3}, 0); }).find(c.error), std::string::npos);
        expectUnchanged(rnnt, h, cell, 1024);
    }
    // After a failure the same call decodes as a clean decoder does.
    auto failing = decoder(UnifiedModelOptions().failingAt("joint", 3));
    EXPECT_THROW(failing.decode(encoded({1, 2, 3}), {0, 3}, 0), std::exception);
    EXPECT_EQ(failing.decode(encoded({1, 2, 3}), {0, 3}, 0), decoder().decode(encoded({1, 2, 3}), {0, 3}, 0));
}

TEST_F(UnifiedRnntDecoderTest, RangesBeyondTheFramesAndBadEncoderOutputsFail) {
    auto rnnt = decoder();
    // Range {1, 3} runs past the 2 frames and {-1, 1} starts before them, so both are rejected.
    EXPECT_NE(errorOf([&] { rnnt.decode(encoded({1, 2}), {1, 3}, 0); }).find("outside the 2 encoder frames"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { rnnt.decode(encoded({1, 2}), {-1, 1}, 0); }).find("outside"), std::string::npos);
    // A rank-2 array and a float16 array are rejected with these exact messages, and none of the
    // failures moves the last token off blank.
    auto flat = MLMultiArray::make({4, 2}, MLMultiArrayDataType::float32);
    EXPECT_EQ(errorOf([&] { rnnt.decode(flat, {0, 1}, 0); }), "ASR processing failed: Invalid encoder output shape: [4, 2]");
    auto halves = MLMultiArray::make({1, hidden, 2}, MLMultiArrayDataType::float16);
    EXPECT_EQ(errorOf([&] { rnnt.decode(halves, {0, 1}, 0); }),
              "ASR processing failed: Unsupported encoder output type: Float16");
    EXPECT_EQ(rnnt.lastToken(), 1024);
}

TEST_F(UnifiedRnntDecoderTest, PaddedStridesAreReadThroughTheStrides) {
    // Frames 3 elements apart on the time axis, channels 9 apart: a view into a larger buffer.
    auto storage = MLMultiArray::make({1, 64}, MLMultiArrayDataType::float32);
    // Element (0, c, t) lies at 9c + 3t in the 64-float buffer, at most 9·3 + 3·2 = 33, so the
    // view fits. Decoding it must match decoding the packed array with the same codes.
    auto view = MLMultiArray::view(storage, 0, {1, hidden, 3}, {64, 9, 3});
    const std::vector<std::int64_t> codes{7, -1, 8};
    for (std::int64_t t = 0; t < 3; ++t) view->setValueAt({0, 0, t}, static_cast<double>(codes[static_cast<std::size_t>(t)]));
    auto rnnt = decoder();
    EXPECT_EQ(rnnt.decode(view, {0, 3}, 0), decoder().decode(encoded(codes), {0, 3}, 0));
}

}  // namespace
