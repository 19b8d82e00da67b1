/*
 * Checks two tensor helpers used on model outputs. argmax works over a logits array of any float
 * type and any strides. firstStep copies step zero of a [1, C, T] decoder output into a dense [1,
 * C, 1] array. The tests also cover the refusals that name an unexpected output's shape and type.
 * Arrays are built either with make and flat setValue calls or by wrapping a padded buffer with
 * explicit strides.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::NemotronTensors::argmax;
using tessaro::NemotronTensors::firstStep;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The logits are shaped [1, 1, N] and filled by flat index, each value stored in the requested
// type.
std::shared_ptr<MLMultiArray> logitsOf(const std::vector<float>& values, MLMultiArrayDataType type) {
    auto array = MLMultiArray::make({1, 1, static_cast<std::int64_t>(values.size())}, type);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// Every other element of a buffer twice as long: strides the reader must follow.
std::shared_ptr<MLMultiArray> paddedLogits(const std::vector<float>& values) {
    // The padding is 100, above every test value, so reading a pad would change the answer.
    // Strides {2N, 2} put element i at offset 2i. The deleter holds a copy of the shared_ptr,
    // which keeps the buffer alive as long as the deleter is held.
    auto buffer = std::make_shared<std::vector<float>>(values.size() * 2, 100.0f);
    for (std::size_t i = 0; i < values.size(); ++i) (*buffer)[2 * i] = values[i];
    const auto count = static_cast<std::int64_t>(values.size());
    return MLMultiArray::wrap(buffer->data(), buffer->size() * sizeof(float), {1, count},
                              MLMultiArrayDataType::float32, {2 * count, 2}, [buffer](void*) {});
}

// Unlike the fixture's helper, this one does not check what(). A call that returns normally is
// reported as a failure naming the expected message.
void expectProcessingFailed(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << message;
    } catch (const tessaro::ASRError& error) {
        EXPECT_EQ(error.kind(), tessaro::ASRError::Kind::processingFailed);
        EXPECT_EQ(error.message(), message);
    }
}

TEST(NemotronTensorsTest, ArgmaxTakesTheFirstMaximumAndNeverANaN) {
    struct Case {
        std::vector<float> values;
        std::int64_t index;
    };
    // Ties keep the first index: {2, 5, 5, 1} gives 1 and the 20-element row gives 0. NaN is
    // skipped, so {nan, 3, 4} gives 2. All-NaN and all -inf rows give 0, and +inf beats
    // everything.
    const std::vector<Case> cases{
        {{0, 1, 0}, 1},         {{2, 5, 5, 1}, 1},    {{nan, 3, 4}, 2},   {{nan, nan, -1}, 2},
        {{5, nan, 5}, 0},       {{nan, nan}, 0},      {{-inf, -inf}, 0},  {{-inf, -3, inf}, 2},
        {{-2}, 0},              {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(argmax(*logitsOf(row.values, MLMultiArrayDataType::float32), "logits"), row.index);
        EXPECT_EQ(argmax(*logitsOf(row.values, MLMultiArrayDataType::float16), "logits"), row.index);  // widened
        EXPECT_EQ(argmax(*logitsOf(row.values, MLMultiArrayDataType::float64), "logits"), row.index);
        EXPECT_EQ(argmax(*paddedLogits(row.values), "logits"), row.index);  // the padding's 100s are not read
    }
}

// The runtime has no empty arrays, so integer logits are the one refusal left.
TEST(NemotronTensorsTest, IntegerLogitsAreRefusedByName) {
    // Integer storage is refused even though the values are numbers; the message gives the output
    // name, the shape and the type.
    expectProcessingFailed([] { argmax(*logitsOf({1, 2}, MLMultiArrayDataType::int32), "logits"); },
                           "Unexpected output logits: [1, 1, 2] Int32");
}

TEST(NemotronTensorsTest, FirstStepReadsStepZeroThroughTheStrides) {
    // [1, 3, 2] laid out with 4 floats per channel: channel c, step u at 4c + u.
    auto buffer = std::make_shared<std::vector<float>>(12, -9.0f);
    for (int c = 0; c < 3; ++c) {
        (*buffer)[static_cast<std::size_t>(4 * c)] = static_cast<float>(c + 1);
        (*buffer)[static_cast<std::size_t>(4 * c + 1)] = -1.0f;
    }
    const auto padded = MLMultiArray::wrap(buffer->data(), buffer->size() * sizeof(float), {1, 3, 2},
                                           MLMultiArrayDataType::float32, {12, 4, 1}, [buffer](void*) {});
    const auto step = firstStep(*padded, "decoder_out");
    ASSERT_EQ(step->shape(), (platform::ml::MLShape{1, 3, 1}));
    EXPECT_TRUE(step->isDense());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(step->value(c), c + 1);
}

TEST(NemotronTensorsTest, DecoderOutputsOfAnotherRankOrTypeAreRefusedByName) {
    // Rank 2 is refused, and so is Float16 for decoder_out, though argmax widens Float16 logits.
    expectProcessingFailed([] { firstStep(*MLMultiArray::make({1, 640}, MLMultiArrayDataType::float32), "decoder_out"); },
                           "Unexpected output decoder_out: [1, 640] Float32");
    expectProcessingFailed(
        [] { firstStep(*MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float16), "decoder_out"); },
        "Unexpected output decoder_out: [1, 640, 1] Float16");
    // requireLike compares against an expected shape, and its message shows the actual shape [2,
    // 1, 8], not the expected [2, 1, 640].
    expectProcessingFailed(
        [] { tessaro::NemotronTensors::requireLike(MLMultiArray::make({2, 1, 8}, MLMultiArrayDataType::float32),
                                                   {2, 1, 640}, "h_out"); },
        "Unexpected output h_out: [2, 1, 8] Float32");
}

}  // namespace
