/*
 * Checks EncoderFrameView, which reads a rank-3 float32 encoder output of batch 1 as frames along
 * a time axis. It finds which axis holds the hidden size, counts usable frames and keeps the
 * array's strides. It then copies single frames into a caller's buffer at a given destination
 * stride. Bad shapes, types, frame indices and strides surface as processingFailed ASRErrors with
 * the texts checked here.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"

#include "engine/Shared/ANEMemoryUtils.hpp"
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/DecoderTestSupport.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace tessaro {
namespace {

using decodertest::failureText;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

// Layout tests read only the shape and strides of this array, not its values.
std::shared_ptr<MLMultiArray> floats(const MLShape& shape) { return MLMultiArray::make(shape, MLMultiArrayDataType::float32); }

TEST(EncoderFrameViewTest, FindsTheLayoutFromTheHiddenSize) {
    struct Case {
        MLShape shape;
        std::int64_t validLength;
        int hiddenAxis;
        int timeAxis;
        std::int64_t count;
    };
    // The axis whose length equals the hidden size is the hidden axis, and the other is the time
    // axis. Count is the smaller of the valid length and the time-axis length, so [1,1024,20] with
    // 188 valid gives 20.
    const Case cases[] = {
        {{1, 1024, 188}, 150, 1, 2, 150},
        {{1, 188, 1024}, 188, 2, 1, 188},
        {{1, 1024, 1024}, 300, 1, 2, 300},  // both axes fit: axis 1 is the hidden axis
        {{1, 1024, 20}, 188, 1, 2, 20},
    };
    for (const Case& c : cases) {
        const EncoderFrameView view(floats(c.shape), c.validLength, 1024);
        EXPECT_EQ(view.hiddenAxis, c.hiddenAxis) << platform::ml::shapeText(c.shape);
        EXPECT_EQ(view.timeAxis, c.timeAxis);
        EXPECT_EQ(view.count, c.count);
        EXPECT_EQ(view.hiddenSize, 1024);
        EXPECT_EQ(view.timeStride, view.array->strides()[c.timeAxis]);
        EXPECT_EQ(view.hiddenStride, view.array->strides()[c.hiddenAxis]);
        EXPECT_EQ(view.timeBaseOffset, 0);
    }
}

TEST(EncoderFrameViewTest, RefusesBadOutputsWithTheirTexts) {
    struct Case {
        std::shared_ptr<MLMultiArray> array;
        std::int64_t validLength;
        std::string text;
    };
    // Each of these fails: a rank other than 3, a batch other than 1, no axis of the hidden size,
    // zero valid frames, or an element type other than float32.
    const Case cases[] = {
        {floats({1, 188}), 188, "Invalid encoder output shape: [1, 188]"},
        {floats({1, 1, 1024, 188}), 188, "Invalid encoder output shape: [1, 1, 1024, 188]"},
        {floats({2, 1024, 188}), 188, "Unsupported batch dimension: 2"},
        {floats({1, 512, 188}), 188, "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
        {floats({1, 1024, 188}), 0, "Encoder output has no frames"},
        {MLMultiArray::make({1, 1024, 188}, MLMultiArrayDataType::float16), 188,
         "Unsupported encoder output type: Float16"},
        {MLMultiArray::make({1, 1024, 188}, MLMultiArrayDataType::int32), 188, "Unsupported encoder output type: Int32"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText([&] { EncoderFrameView(c.array, c.validLength, 1024); }), c.text);
    }
}

TEST(EncoderFrameViewTest, CopiesOneFrameWhateverTheStrides) {
    // [1, H, T] with a padded time row: hidden stride T + 16, time stride 1.
    const std::int64_t hidden = 8;
    const std::int64_t frames = 5;
    const std::int64_t row = frames + 16;
    const std::size_t bytes = static_cast<std::size_t>(hidden * row) * sizeof(float);
    // The zeroed buffer is handed to wrap with a free deleter, so the array releases it. Each
    // hidden row holds 5 values, then 16 of padding.
    auto* buffer = static_cast<float*>(std::calloc(1, bytes));
    auto encoder = MLMultiArray::wrap(buffer, bytes, {1, hidden, frames}, MLMultiArrayDataType::float32,
                                      {hidden * row, row, 1}, [](void* data) { std::free(data); });
    for (std::int64_t h = 0; h < hidden; ++h) {
        // The value 100·t + h encodes both indices, so frame 3 must read back as 300 + h.
        for (std::int64_t t = 0; t < frames; ++t) encoder->setValueAt({0, h, t}, static_cast<double>(100 * t + h));
    }
    const EncoderFrameView view(encoder, frames, hidden);

    auto destination = ANEMemoryUtils::createAlignedArray({1, hidden, 1}, MLMultiArrayDataType::float32, true);
    auto* target = static_cast<float*>(destination->dataPointer());
    // The destination stride comes from the aligned array's own hidden stride rather than being
    // assumed to be 1.
    view.copyFrame(3, target, destination->strides()[1]);
    for (std::int64_t h = 0; h < hidden; ++h) EXPECT_EQ(destination->valueAt({0, h, 0}), 300 + h);

    // Dense [1, T, H]: both strides 1, moved as one block.
    auto dense = floats({1, frames, hidden});
    // Sequential values, so frame 2 starts at value 2·hidden.
    for (std::int64_t index = 0; index < dense->count(); ++index) dense->setValue(index, static_cast<double>(index));
    const EncoderFrameView denseView(dense, frames, hidden);
    std::vector<float> out(hidden);
    denseView.copyFrame(2, out.data(), 1);
    for (std::int64_t h = 0; h < hidden; ++h) EXPECT_EQ(out[h], 2 * hidden + h);
    // A copy onto itself changes nothing.
    auto* self = static_cast<float*>(dense->dataPointer()) + 2 * hidden;
    // Source and destination are the same eight floats.
    denseView.copyFrame(2, self, 1);
    EXPECT_EQ(dense->value(2 * hidden + 1), 2 * hidden + 1);
}

TEST(EncoderFrameViewTest, RefusesFramesOutsideTheValidLength) {
    const EncoderFrameView view(floats({1, 1024, 188}), 150, 1024);
    std::vector<float> out(1024);
    // With 150 valid frames, indices 0 to 149 copy. Index 150 or a negative index fails, even
    // though the array has 188 time steps.
    EXPECT_EQ(failureText([&] { view.copyFrame(150, out.data(), 1); }), "Encoder frame index out of range: 150");
    EXPECT_EQ(failureText([&] { view.copyFrame(-1, out.data(), 1); }), "Encoder frame index out of range: -1");
    EXPECT_NO_THROW(view.copyFrame(149, out.data(), 1));
}

TEST(EncoderFrameViewTest, StrideChecksKeepTheir32BitRange) {
    EncoderFrameView view(floats({1, 1024, 188}), 188, 1024);
    std::vector<float> out(1024);
    // 2^31 is one past the largest 32-bit signed value.
    const std::int64_t tooLarge = std::int64_t{1} << 31;
    EXPECT_EQ(failureText([&] { view.copyFrame(0, out.data(), tooLarge); }),
              "Destination stride exceeds supported range");
    // The view's fields are public, so copies can carry strides that no real array would give.
    EncoderFrameView zero = view;
    zero.hiddenStride = 0;
    EXPECT_EQ(failureText([&] { zero.copyFrame(0, out.data(), 1); }), "Invalid hidden stride: 0");
    EncoderFrameView wide = view;
    wide.hiddenStride = tooLarge;
    EXPECT_EQ(failureText([&] { wide.copyFrame(0, out.data(), 1); }), "Hidden stride exceeds supported range");
    EncoderFrameView huge = view;
    huge.hiddenSize = tooLarge;
    huge.hiddenStride = tooLarge;
    // With hidden size, hidden stride and destination stride all too large, the hidden size error
    // is the one reported.
    EXPECT_EQ(failureText([&] { huge.copyFrame(0, out.data(), tooLarge); }), "Hidden size exceeds supported range");
}

}  // namespace
}  // namespace tessaro
