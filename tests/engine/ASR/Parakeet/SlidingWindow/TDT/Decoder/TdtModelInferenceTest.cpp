/*
 * Tests two parts of TdtModelInference directly. normalizeDecoderProjection turns a prediction
 * network's float32 [1, 1, 640] or [1, 640, 1] output into a [1, 640, 1] decoder step, written
 * into a given destination or a new array. runJointPrepared runs a joint on one encoder frame and
 * reads token, duration bin, probability and optional top-K from its outputs. Each refusal is
 * checked by its exact text, and runtime errors are expected to pass through as MLError.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include "platform/ml/MLError.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/DecoderTestSupport.hpp"
#include "tests/support/TdtScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using decodertest::failureText;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using testsupport::EncoderLayout;
using testsupport::TdtJointOptions;
using testsupport::TdtScriptStep;

// Fills each slot with its flat index modulo 640, so every 640-long slice reads 0 to 639 and a
// correct copy puts value i at hidden index i.
std::shared_ptr<MLMultiArray> projection(const MLShape& shape,
                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = MLMultiArray::make(shape, type);
    for (std::int64_t index = 0; index < array->count(); ++index) array->setValue(index, static_cast<double>(index % 640));
    return array;
}

// Row and column layouts both come out as [1, 640, 1] with value i at index i; a destination
// passed in is filled and returned as the same pointer.
TEST(TdtModelInferenceTest, BothPredictionLayoutsGiveTheSameDecoderStep) {
    auto fromRow = TdtModelInference::normalizeDecoderProjection(*projection({1, 1, 640}), nullptr);
    auto fromColumn = TdtModelInference::normalizeDecoderProjection(*projection({1, 640, 1}), nullptr);
    EXPECT_EQ(fromRow->shape(), (MLShape{1, 640, 1}));
    EXPECT_EQ(fromRow->strides()[1], 16);  // aligned, padded
    for (std::int64_t index = 0; index < 640; ++index) {
        EXPECT_EQ(fromRow->valueAt({0, index, 0}), index);
        EXPECT_EQ(fromColumn->valueAt({0, index, 0}), index);
    }
    auto given = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    EXPECT_EQ(TdtModelInference::normalizeDecoderProjection(*projection({1, 1, 640}), given), given);
    EXPECT_EQ(given->value(639), 639);
}

// Bad rank, batch, element type, hidden size and time axis are refused, as are destinations that
// are not float32 [1, 640, 1]; a float16 destination of the right shape gets the same shape text.
TEST(TdtModelInferenceTest, RefusesProjectionsWithTheirTexts) {
    struct Case {
        std::shared_ptr<MLMultiArray> output;
        std::shared_ptr<MLMultiArray> destination;
        std::string text;
    };
    const Case cases[] = {
        {projection({1, 640}), nullptr, "Invalid decoder projection rank: [1, 640]"},
        {projection({2, 1, 640}), nullptr, "Unsupported decoder batch dimension: 2"},
        {projection({1, 1, 640}, MLMultiArrayDataType::float16), nullptr, "Unsupported decoder projection type: Float16"},
        {projection({1, 1, 320}), nullptr, "Decoder projection hidden size mismatch: [1, 1, 320]"},
        {projection({1, 2, 640}), nullptr, "Decoder projection time axis must be 1: [1, 2, 640]"},
        {projection({1, 640, 2}), nullptr, "Decoder projection time axis must be 1: [1, 640, 2]"},
        {projection({1, 1, 640}), MLMultiArray::make({1, 640}, MLMultiArrayDataType::float32),
         "Prepared decoder step shape mismatch: 1x640"},
        {projection({1, 1, 640}), MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32),
         "Prepared decoder step shape mismatch: 1x1x640"},
        {projection({1, 1, 640}), MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float16),
         "Prepared decoder step shape mismatch: 1x640x1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText([&] { TdtModelInference::normalizeDecoderProjection(*c.output, c.destination); }),
                  c.text);
    }
}

class JointCallTest : public ::testing::Test {
protected:
    // Bundles are counted so each loaded joint gets its own name in the folder; the encoder holds
    // two copies of the step, and the joint is asked about frame 1.
    TdtJointDecision run(const TdtJointOptions& options, const TdtScriptStep& step, bool needsTopK) {
        auto joint = testsupport::loadTdtJoint(folder_ / ("Joint" + std::to_string(++bundles_) + ".mlmodelc"), options);
        auto encoder = testsupport::makeEncoderOutput({step, step}, options.hidden, EncoderLayout::timeHidden);
        const EncoderFrameView view(encoder, 2, options.hidden);
        const TdtJointWorkspace workspace = TdtJointWorkspace::make(options.hidden);
        TdtModelInference inference;
        return inference.runJointPrepared(view, 1, *joint, workspace, needsTopK);
    }

    testsupport::TemporaryFolder folder_;
    int bundles_ = 0;
};

// Scalars and the top-K pair are read as scripted. Top-K stays empty when it is not wanted, and
// also, without an error, when the joint has no top-K outputs at all.
TEST_F(JointCallTest, ReadsTheScalarsAndTopKThroughTheBackings) {
    const TdtScriptStep step{.token = 17, .durationClass = 3, .probability = 0.25f, .topK = {{17, 2.5f}, {4, 1.0f}}};
    const TdtJointDecision decision = run(TdtJointOptions{}.withHidden(512).withTopK(2), step, true);
    EXPECT_EQ(decision.token, 17);
    EXPECT_EQ(decision.durationBin, 3);
    EXPECT_EQ(decision.probability, 0.25f);
    EXPECT_EQ(decision.topKIds, (std::vector<std::int64_t>{17, 4}));
    EXPECT_EQ(decision.topKLogits, (std::vector<float>{2.5f, 1.0f}));
    EXPECT_FALSE(run(TdtJointOptions{}.withHidden(512).withTopK(2), step, false).topKIds);
    EXPECT_FALSE(run(TdtJointOptions{}.withHidden(512), step, true).topKIds);  // no top-K outputs at all
}

// Missing scalars, an unpaired or mismatched top-K and wrongly typed top-K each fail with their
// own text. With both duration and token_prob missing, token_prob is reported, so it is checked
// first; the type errors print the runtime's raw type code.
TEST_F(JointCallTest, FaultyJointsFailWithTheirTexts) {
    const TdtScriptStep step{.token = 5, .durationClass = 1, .probability = 1, .topK = {{5, 1}, {6, 0}}};
    struct Case {
        TdtJointOptions options;
        bool needsTopK;
        std::string text;
    };
    const Case cases[] = {
        {TdtJointOptions{}.omitting("token_id"), false, "Joint decision output missing token_id"},
        {TdtJointOptions{}.omitting("token_prob"), false, "Joint decision output missing token_prob"},
        {TdtJointOptions{}.omitting("duration").omitting("token_prob"), false, "Joint decision output missing token_prob"},
        {TdtJointOptions{}.omitting("duration"), false, "Joint decision output missing duration"},
        {TdtJointOptions{}.withTopK(2).omitting("top_k_logits"), true,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {TdtJointOptions{}.withTopK(2).omitting("top_k_ids"), true,
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {TdtJointOptions{}.withTopK(2).withTopKLogitsCount(1), true, "Joint decision top-K length mismatch: 2 vs 1"},
        {TdtJointOptions{}.withTopK(2).withTopKIdsType("float32"), true, "Expected Int32 for top_k_ids, got 65568"},
        {TdtJointOptions{}.withTopK(2).withTopKLogitsType("int32"), true, "Expected Float32 for top_k_logits, got 131104"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureText([&] { run(c.options, step, c.needsTopK); }), c.text);
    // Without top-K wanted the extra outputs are not looked at.
    EXPECT_NO_THROW(run(TdtJointOptions{}.withTopK(2).omitting("top_k_logits"), step, false));
    EXPECT_NO_THROW(run(TdtJointOptions{}.withTopK(2).withTopKIdsType("float32"), step, false));
}

// A 512-wide joint given a 1024-wide step array fails inside the runtime, and that MLError is not
// wrapped.
TEST_F(JointCallTest, PredictionErrorsPassThroughUnchanged) {
    // A joint of another hidden size refuses the step array: the runtime's own error.
    auto joint = testsupport::loadTdtJoint(folder_ / "Narrow.mlmodelc", TdtJointOptions{}.withHidden(512));
    auto encoder = testsupport::makeEncoderOutput({{}, {}}, 1024, EncoderLayout::timeHidden);
    const EncoderFrameView view(encoder, 2, 1024);
    const TdtJointWorkspace workspace = TdtJointWorkspace::make(1024);
    TdtModelInference inference;
    EXPECT_THROW(inference.runJointPrepared(view, 0, *joint, workspace, false), platform::ml::MLError);
}

}  // namespace
}  // namespace tessaro
