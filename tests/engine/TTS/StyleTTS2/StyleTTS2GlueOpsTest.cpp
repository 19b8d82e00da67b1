/*
 * Exercises the glue arithmetic that sits between the StyleTTS2 model stages. Duration logits
 * become whole frame counts; those counts become a token-to-frame alignment matrix. Features are
 * expanded from tokens to frames either by a matrix product or by a direct gather, and the test
 * requires both to agree. Smaller transforms are covered too: transposing, the one-frame hifigan
 * shift and the style blend. Every operation is expected to refuse inconsistent sizes with an
 * invalid_argument naming the operation and the sizes. Malformed model output must raise a
 * StyleTTS2Error instead.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Glue = tessaro::StyleTTS2GlueOps;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::StyleTTS2Error;

namespace {

// A logit of minus infinity has a logistic value of exactly 0, so it drops a class out of a
// token's sum.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Fills the array in flat row-major order through linear indices, so `values` lists the last axis
// fastest.
std::shared_ptr<MLMultiArray> logits(const platform::ml::MLShape& shape, const std::vector<float>& values,
                                     MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    auto array = MLMultiArray::make(shape, type);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(std::int64_t(i), values[i]);
    return array;
}

// The what() of an invalid_argument the call throws, or "" when it throws none.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return {};
}

}  // namespace

TEST(StyleTTS2GlueOpsTest, DurationsRoundTheLogisticSumsHalvesAwayFromZero) {
    // Logistic sums of about 0.2, exactly 1.5 and exactly 2.5 (logistic(0) = 0.5, of -inf 0).
    const float fifth = std::log(0.25F);
    // The rows are traced as follows. Row 0 sums logistic(log 0.25) = 0.25/1.25 = 0.2, which would
    // round to 0, yet the expected duration is 1. Row 1 sums three halves to 1.5, giving 2. Row 2
    // sums five halves to 2.5, giving 3.
    const auto array = logits({1, 3, 5}, {fifth, minusInfinity, minusInfinity, minusInfinity, minusInfinity,  //
                                          0, 0, 0, minusInfinity, minusInfinity,                             //
                                          0, 0, 0, 0, 0});
    EXPECT_EQ(Glue::roundDurations(*array), (std::vector<int>{1, 2, 3}));
    // Large logits count 1 each; float16 logits read the same way.
    EXPECT_EQ(Glue::roundDurations(*logits({1, 2, 3}, {30, 30, 30, 0, 0, 0}, MLMultiArrayDataType::float16)),
              (std::vector<int>{3, 2}));
    // Only index 0 of the first dimension is read.
    EXPECT_EQ(Glue::roundDurations(*logits({2, 1, 2}, {minusInfinity, minusInfinity, 40, 40})), (std::vector<int>{1}));
}

// No classes leave a logistic sum of 0 (one frame each); no tokens leave no durations.
TEST(StyleTTS2GlueOpsTest, DurationLogitsWithAnAxisOfZero) {
    // With three tokens and no classes, every sum is 0, and each token still gets the minimum of
    // one frame.
    EXPECT_EQ(Glue::roundDurations(*MLMultiArray::make({1, 3, 0}, MLMultiArrayDataType::float32)), (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(Glue::roundDurations(*MLMultiArray::make({1, 0, 4}, MLMultiArrayDataType::float16)).empty());
    // A first axis of length 0 leaves no index 0 to read. The expected failure is the platform's
    // MLError, not a StyleTTS2Error shape mismatch.
    EXPECT_THROW(Glue::roundDurations(*MLMultiArray::make({0, 2, 3}, MLMultiArrayDataType::float32)), platform::ml::MLError);
}

TEST(StyleTTS2GlueOpsTest, DurationLogitsReadThroughPaddedStrides) {
    // [1, 2, 3] with rows 4 apart: the padding holds large logits that must not count.
    std::vector<float> storage{0, 0, 0, 99, 0, minusInfinity, minusInfinity, 99};
    // The buffer is malloc'd because the deleter passed to wrap frees it with std::free once the
    // array is destroyed.
    auto* data = static_cast<float*>(std::malloc(storage.size() * sizeof(float)));
    std::copy(storage.begin(), storage.end(), data);
    // The row stride is 4 while rows hold 3 values. Row 0 reads offsets 0 to 2 (sum 1.5, rounds to
    // 2) and row 1 reads offsets 4 to 6 (sum 0.5, rounds to 1). Both 99s sit at offsets 3 and 7,
    // outside every row.
    const auto array = MLMultiArray::wrap(data, storage.size() * sizeof(float), {1, 2, 3},
                                          MLMultiArrayDataType::float32, {8, 4, 1}, [](void* p) { std::free(p); });
    EXPECT_EQ(Glue::roundDurations(*array), (std::vector<int>{2, 1}));
}

// Only rank 3 is accepted. Ranks 2, 4 and 1 each produce invalidTensorShape, with the actual shape
// printed in brackets.
TEST(StyleTTS2GlueOpsTest, DurationLogitsOfAnotherRankAreAShapeMismatch) {
    const struct {
        platform::ml::MLShape shape;
        std::string sentence;
    } rows[] = {
        {{1, 20}, "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 20]"},
        {{1, 2, 3, 4}, "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 2, 3, 4]"},
        {{7}, "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [7]"},
    };
    for (const auto& row : rows) {
        try {
            Glue::roundDurations(*MLMultiArray::make(row.shape, MLMultiArrayDataType::float32));
            ADD_FAILURE() << row.sentence;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::invalidTensorShape);
            EXPECT_EQ(std::string(error.what()), row.sentence);
        }
    }
}

TEST(StyleTTS2GlueOpsTest, ANanLogitFailsTheStageNamingItsPosition) {
    // The NaN sits at flat index 4, which in shape [1, 2, 3] is token 1, class 1. That is the [0,
    // 1, 1] named in the message.
    const auto array = logits({1, 2, 3}, {0, 0, 0, 0, std::nanf(""), 0});
    try {
        Glue::roundDurations(*array);
        ADD_FAILURE() << "a NaN logit gave durations";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::inferenceFailed);
        EXPECT_EQ(std::string(error.what()),
                  "StyleTTS2 duration_logits inference failed: logit [0, 1, 1] is not a number");
    }
}

// The matrix is tokens by totalFrames, row major. Token n owns a run of ones on consecutive frames
// that starts where the previous token's run ended. A zero duration leaves that token's row all
// zeros, and totalFrames is the sum of the durations.
TEST(StyleTTS2GlueOpsTest, AlignmentGivesEveryFrameToOneTokenInOrder) {
    const struct {
        std::vector<int> durations;
        int totalFrames;
        std::vector<float> matrix;
    } rows[] = {
        {{2, 1}, 3, {1, 1, 0, /**/ 0, 0, 1}},
        {{}, 0, {}},
        {{0, 2}, 2, {0, 0, /**/ 1, 1}},
        {{1, 0, 1}, 2, {1, 0, /**/ 0, 0, /**/ 0, 1}},
    };
    for (const auto& row : rows) {
        const auto alignment = Glue::buildAlignmentMatrix(row.durations);
        EXPECT_EQ(alignment.totalFrames, row.totalFrames);
        EXPECT_EQ(alignment.matrix, row.matrix);
    }
    // Unlike roundDurations, a negative duration here is a caller error, so it comes back as
    // invalid_argument rather than a StyleTTS2Error.
    const auto message = refusal([] { Glue::buildAlignmentMatrix({2, -1}); });
    EXPECT_NE(message.find("buildAlignmentMatrix"), std::string::npos) << message;
    EXPECT_NE(message.find("-1"), std::string::npos) << message;
}

TEST(StyleTTS2GlueOpsTest, FrameExpansionAgreesWithADoubleTripleLoop) {
    // Fixed seeds make the random features and alignment the same on every run.
    constexpr int channels = 7, tokens = 5, frames = 9;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-2.0F, 2.0F);
    std::vector<float> features(channels * tokens), alignment(tokens * frames);
    for (auto& value : features) value = uniform(random);
    for (auto& value : alignment) value = uniform(random);
    // features is channels by tokens and alignment is tokens by frames, both row major; the
    // product is channels by frames.
    const auto out = Glue::matmulAligned(features, channels, tokens, alignment, frames);
    ASSERT_EQ(out.size(), std::size_t(channels * frames));
    for (int c = 0; c < channels; ++c) {
        for (int f = 0; f < frames; ++f) {
            double expected = 0;
            for (int n = 0; n < tokens; ++n) expected += double(features[c * tokens + n]) * alignment[n * frames + f];
            // The tolerance is relative for large sums and absolute below 1, since the reference
            // accumulates in double.
            EXPECT_NEAR(out[c * frames + f], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << c << ", " << f;
        }
    }
}

TEST(StyleTTS2GlueOpsTest, OneHotExpansionRepeatsEachTokenForItsDuration) {
    const auto alignment = Glue::buildAlignmentMatrix({2, 1});
    // With a one-hot alignment the product repeats each token column: channel 0 {1, 2} with
    // durations {2, 1} becomes {1, 1, 2}.
    const auto out = Glue::matmulAligned({1, 2, /**/ 3, 4}, 2, 2, alignment.matrix, alignment.totalFrames);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 2, /**/ 3, 3, 4}));
    EXPECT_TRUE(Glue::matmulAligned({}, 0, 0, {}, 0).empty());
}

// The gather gives the one-hot product's values for finite features, bit for bit.
TEST(StyleTTS2GlueOpsTest, GatherExpansionEqualsTheOneHotProduct) {
    constexpr int channels = 6;
    // A zero duration sits among the others, so the gather must skip a token without shifting the
    // later frames.
    const std::vector<int> durations{3, 1, 4, 1, 5, 0, 2};
    const auto tokens = static_cast<int>(durations.size());
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-3.0F, 3.0F);
    std::vector<float> features(channels * tokens);
    for (auto& value : features) value = uniform(random);
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    // Exact equality holds because each one-hot output adds only one product by 1 and some
    // products by 0, all of which are exact for finite values.
    EXPECT_EQ(Glue::expandFrames(features, channels, durations),
              Glue::matmulAligned(features, channels, tokens, alignment.matrix, alignment.totalFrames));
    EXPECT_EQ(Glue::expandFrames({1, 2, /**/ 3, 4}, 2, {2, 1}), (std::vector<float>{1, 1, 2, /**/ 3, 3, 4}));
    EXPECT_TRUE(Glue::expandFrames({}, 0, {}).empty());
}

TEST(StyleTTS2GlueOpsTest, TranspositionAndShift) {
    // A 2 x 3 matrix becomes 3 x 2: column j of the input turns into row j of the output.
    EXPECT_EQ(Glue::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // Each channel moves right by one frame: the first frame is repeated and the last is dropped,
    // so the length stays the same.
    EXPECT_EQ(Glue::hifiganShift({1, 2, 3}, 1, 3), (std::vector<float>{1, 1, 2}));
    EXPECT_EQ(Glue::hifiganShift({1, 2, /**/ 3, 4}, 2, 2), (std::vector<float>{1, 1, /**/ 3, 3}));
    // With a single frame the shift has nothing to move, so the values come back unchanged.
    EXPECT_EQ(Glue::hifiganShift({5, 6}, 2, 1), (std::vector<float>{5, 6}));
    EXPECT_TRUE(Glue::hifiganShift({}, 0, 0).empty());
}

TEST(StyleTTS2GlueOpsTest, BlendMixesEachHalfWithItsWeight) {
    // With all-one sampled and all-zero reference inputs, the first half takes the weight 0.3 and
    // the second half the weight 0.7.
    const auto blended = Glue::blendStyle(std::vector<float>(256, 1.0F), std::vector<float>(256, 0.0F), 0.3F, 0.7F);
    EXPECT_EQ(blended.ref128, std::vector<float>(128, 0.3F));
    EXPECT_EQ(blended.s128, std::vector<float>(128, 0.7F));

    std::vector<float> sampled(256), reference(256);
    for (int i = 0; i < 256; ++i) {
        sampled[i] = float(i);
        reference[i] = float(-i);
    }
    // Weights 1 and 0 isolate the sources: the first half comes only from `sampled`, and the
    // second half only from `reference`.
    const auto kept = Glue::blendStyle(sampled, reference, 1.0F, 0.0F);
    EXPECT_EQ(kept.ref128, std::vector<float>(sampled.begin(), sampled.begin() + 128));
    EXPECT_EQ(kept.s128, std::vector<float>(reference.begin() + 128, reference.end()));
}

TEST(StyleTTS2GlueOpsTest, SizeMismatchesAreRefusedNamingTheOperationAndSizes) {
    const struct {
        const char* operation;
        std::function<void()> call;
        const char* sizes;
    } rows[] = {
        {"matmulAligned", [] { Glue::matmulAligned({1, 2, 3}, 2, 2, {1, 0, 0, 1}, 2); }, "3 values, not 2 x 2"},
        {"matmulAligned", [] { Glue::matmulAligned({1, 2, 3, 4}, 2, 2, {1, 0, 0}, 2); }, "3 values, not 2 x 2"},
        {"matmulAligned", [] { Glue::matmulAligned({}, -1, 0, {}, 0); }, "0 values, not -1 x 0"},
        {"expandFrames", [] { Glue::expandFrames({1, 2, 3}, 2, {1, 1}); }, "3 values, not 2 x 2"},
        {"expandFrames", [] { Glue::expandFrames({1, 2}, 1, {1, -1}); }, "duration -1 is negative"},
        {"transposeLast2D", [] { Glue::transposeLast2D({1, 2, 3}, 2, 2); }, "3 values, not 2 x 2"},
        {"hifiganShift", [] { Glue::hifiganShift({1, 2, 3}, 1, 2); }, "3 values, not 1 x 2"},
        {"hifiganShift", [] { Glue::hifiganShift({}, 1, 0); }, "1 channels need at least 1 frame"},
        {"blendStyle", [] { Glue::blendStyle(std::vector<float>(255), std::vector<float>(256), 0.3F, 0.7F); },
         "255 and 256 values, not 256"},
    };
    for (const auto& row : rows) {
        const auto message = refusal(row.call);
        EXPECT_NE(message.find(row.operation), std::string::npos) << row.operation << ": " << message;
        EXPECT_NE(message.find(row.sizes), std::string::npos) << row.operation << ": " << message;
    }
}
