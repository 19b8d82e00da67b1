/*
 * Tests MLMultiArray's three ways to get an array and its element access. make allocates dense,
 * zero-filled storage on a 64-byte boundary with row-major strides; wrap adopts a caller's buffer
 * along with a deleter; view shares a source array's storage at an element offset, with its own
 * shape and strides. Each bad input is run through codeOf, which turns the MLError it throws into
 * a code, so the test can compare the kind of error as well as the fact that one was thrown.
 */
#include "platform/ml/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

using namespace platform::ml;

namespace {

// Runs body and returns the code of the MLError it throws, after checking that the message is not
// empty. Exceptions of other types are not caught here. If nothing is thrown, a failure is
// recorded and compileFailed is returned only so the function has a value. No check in this file
// expects that code, so the comparison at the call site fails as well.
MLError::Code codeOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const MLError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
        return error.code();
    }
    ADD_FAILURE() << "no MLError thrown";
    return MLError::Code::compileFailed;
}

}  // namespace

TEST(MLMultiArrayTest, MakeGivesDenseZeroFilledAlignedStorage) {
    auto array = MLMultiArray::make({2, 3, 5}, MLMultiArrayDataType::float32);
    // Row-major strides: the last stride is 1 and each earlier stride is the product of the later
    // extents. For {2, 3, 5} that gives {3*5, 5, 1} = {15, 5, 1}. The count is 2*3*5 = 30, and
    // byteCount is 30 * 4 bytes of float32 = 120.
    EXPECT_EQ(array->strides(), (MLShape{15, 5, 1}));
    EXPECT_EQ(array->count(), 30);
    EXPECT_EQ(array->byteCount(), 120u);
    EXPECT_TRUE(array->isDense());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    for (std::int64_t index = 0; index < array->count(); ++index) EXPECT_EQ(array->value(index), 0.0);
}

// A block the allocator hands out again after its previous array wrote it is
// zero-filled as well; large arrays take the fresh-page path too.
TEST(MLMultiArrayTest, MakeZeroFillsReusedAndLargeBlocks) {
    // Sizes run from small up to 4 MiB and 16 MiB of float32. Each shape is made twice, so the
    // second round may get back the block the first round filled with 7.0, and it must still read
    // all zeros.
    for (const MLShape& shape : {MLShape{3, 7}, MLShape{1024, 1024}, MLShape{4, 1024, 1024}}) {
        for (int round = 0; round < 2; ++round) {
            auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
            // The allocation may be larger than the elements need, but it is never smaller.
            EXPECT_GE(array->bufferByteCount(), array->byteCount());
            const auto values = array->storage<float>();
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float x) { return x == 0; }));
            std::fill(values.begin(), values.end(), 7.0F);
        }
    }
}

TEST(MLMultiArrayTest, BadShapesAndStridesAreTypedErrors) {
    const auto f32 = MLMultiArrayDataType::float32;
    // A negative extent is refused as invalidShape, even when a zero extent sits next to it.
    EXPECT_EQ(codeOf([&] { MLMultiArray::make({-3}, f32); }), MLError::Code::invalidShape);
    EXPECT_EQ(codeOf([&] { MLMultiArray::make({0, -1}, f32); }), MLError::Code::invalidShape);
    // Too large to address: the byte size must not wrap into a small buffer.
    EXPECT_EQ(codeOf([&] { MLMultiArray::make({std::int64_t{1} << 62}, f32); }), MLError::Code::invalidShape);
    // With 2^62 float32 elements the byte size is 2^64, which wraps to 0 in 64 bits and would
    // appear to fit the 64-byte buffer. wrap must refuse it as invalidShape all the same.
    EXPECT_EQ(codeOf([&] {
                  MLMultiArray::wrap(std::malloc(64), 64, {std::int64_t{1} << 62}, f32, {1},
                                     [](void* pointer) { std::free(pointer); });
              }),
              MLError::Code::invalidShape);
    auto source = MLMultiArray::make({4, 4}, f32);
    // Shape {2, 2} has rank 2 but only one stride is given.
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, 0, {2, 2}, {2}); }), MLError::Code::rankMismatch);
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, 0, {2, 2}, {0, 1}); }), MLError::Code::invalidStrides);
    EXPECT_EQ(codeOf([&] { source->valueAt({1}); }), MLError::Code::rankMismatch);
    // Linear indices must lie in [0, count): 16 is one past the 16 elements of a 4x4 array.
    EXPECT_EQ(codeOf([&] { source->value(16); }), MLError::Code::indexOutOfRange);
    EXPECT_EQ(codeOf([&] { source->value(-1); }), MLError::Code::indexOutOfRange);
    // The index is checked per dimension: column 4 is out of range for an extent of 4, even though
    // the linear index 4 would be valid.
    EXPECT_EQ(codeOf([&] { source->valueAt({0, 4}); }), MLError::Code::indexOutOfRange);
    // The element type of storage<T> must match the array's type exactly; here double is asked of
    // a float32 array.
    EXPECT_EQ(codeOf([&] { source->storage<double>(); }), MLError::Code::dataTypeMismatch);
}

// A 2x10 float32 array with a row stride of 16 reaches offset 1*16 + 9 = 25. That needs 26 * 4 =
// 104 bytes, more than the 32 given.
TEST(MLMultiArrayTest, WrappedBufferTooSmallIsRefusedAndFreed) {
    void* data = std::malloc(32);
    EXPECT_EQ(codeOf([&] {
                  MLMultiArray::wrap(data, 32, {2, 10}, MLMultiArrayDataType::float32, {16, 1},
                                     [](void* pointer) { std::free(pointer); });
              }),
              MLError::Code::viewOutOfBounds);
    // Leak detection in the sanitizer build checks that the buffer was freed.
}

TEST(MLMultiArrayTest, ViewsStayWithinTheirSourceAndKeepItAlive) {
    auto source = MLMultiArray::make({4, 8}, MLMultiArrayDataType::float32);
    // Each element holds its own linear index, so a value read through a view shows where the view
    // lands in the source.
    for (std::int64_t index = 0; index < 32; ++index) source->setValue(index, static_cast<double>(index));
    // Offset 16 plus the last dense offset 8 + 7 = 15 reaches element 31, the source's last
    // element, so the view fits exactly.
    auto exactFit = MLMultiArray::view(source, 16, {2, 8}, {8, 1});
    EXPECT_EQ(exactFit->value(0), 16.0);
    EXPECT_EQ(exactFit->value(15), 31.0);
    // Starting one element later would reach element 32, one past the end.
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, 17, {2, 8}, {8, 1}); }), MLError::Code::viewOutOfBounds);
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, -1, {1}, {1}); }), MLError::Code::viewOutOfBounds);
    // A view of a view is bounded by its own 16 elements, not by the original 32: offset 1 + 15 =
    // 16 is out of range.
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(exactFit, 1, {2, 8}, {8, 1}); }), MLError::Code::viewOutOfBounds);

    // The view keeps the storage alive, so resetting the source pointer does not invalidate it.
    EXPECT_TRUE(exactFit->sharesStorage(*source));
    source.reset();
    exactFit->setValue(3, 7.5);  // the buffer outlives the source array object
    EXPECT_EQ(exactFit->value(3), 7.5);
}

TEST(MLMultiArrayTest, ElementAccessFollowsPaddedStrides) {
    void* data = nullptr;
    // Aligns the buffer to 64 bytes, as make's own storage is, with room for 2 rows of 16 floats.
    ASSERT_EQ(posix_memalign(&data, 64, 128), 0);
    auto padded = MLMultiArray::wrap(data, 128, {2, 10}, MLMultiArrayDataType::float32, {16, 1},
                                     [](void* pointer) { std::free(pointer); });
    // The row stride of 16 differs from the extent of 10, so the layout has gaps.
    EXPECT_FALSE(padded->isDense());
    // byteCount includes the padding: it is 128 here, not 20 elements * 4 = 80.
    EXPECT_EQ(padded->byteCount(), 128u);
    padded->setValue(10, 4.0);  // row 1, column 0
    // Linear index 10 is row 1, column 0, which sits at storage offset 1*16 + 0 = 16.
    EXPECT_EQ(padded->storage<float>()[16], 4.0f);
    // Position {1, 9} sits at 1*16 + 9 = 25.
    EXPECT_EQ(padded->storageOffsetAt({1, 9}), 25);
    EXPECT_EQ(padded->valueAt({1, 0}), 4.0);
}

// Values are stored in the element type and read back as double. float16 keeps the nearest
// representable value: 65504 survives, 0.1 and 1/3 come back slightly changed, and 1e6 overflows
// to infinity. int32 truncates toward zero (-2.9 becomes -2), clamps to the int32 range and turns
// NaN into 0.
TEST(MLMultiArrayTest, ConversionsRoundLikeTheElementType) {
    auto half = MLMultiArray::make({4}, MLMultiArrayDataType::float16);
    half->setValue(0, 0.1);
    half->setValue(1, 65504.0);
    half->setValue(2, 1.0 / 3.0);
    half->setValue(3, 1e6);
    EXPECT_EQ(half->value(0), 0.0999755859375);
    EXPECT_EQ(half->value(1), 65504.0);
    EXPECT_EQ(half->value(2), 0.333251953125);
    EXPECT_TRUE(std::isinf(half->value(3)));

    auto ints = MLMultiArray::make({4}, MLMultiArrayDataType::int32);
    ints->setValue(0, -2.9);
    ints->setValue(1, 1e12);
    ints->setValue(2, std::nan(""));
    ints->setValue(3, -1e12);
    EXPECT_EQ(ints->value(0), -2.0);
    EXPECT_EQ(ints->value(1), 2147483647.0);
    EXPECT_EQ(ints->value(2), 0.0);
    EXPECT_EQ(ints->value(3), -2147483648.0);
}

TEST(MLMultiArrayTest, AnEmptyShapeHoldsOneElement) {
    // The empty product makes the count 1, so a shape of rank 0 holds a single float32 of 4 bytes
    // and has no strides.
    auto scalar = MLMultiArray::make({}, MLMultiArrayDataType::float32);
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_TRUE(scalar->strides().empty());
    EXPECT_EQ(scalar->byteCount(), 4u);
    EXPECT_TRUE(scalar->isDense());
    scalar->setValue(0, 2.5);
    EXPECT_EQ(scalar->valueAt({}), 2.5);
    EXPECT_EQ(scalar->storage<float>().size(), 1u);
    EXPECT_EQ(codeOf([&] { scalar->value(1); }), MLError::Code::indexOutOfRange);

    auto source = MLMultiArray::make({3}, MLMultiArrayDataType::int32);
    source->setValue(2, 7);
    // A rank-0 view at offset 2 reads the one element source[2]. Offset 3 would lie past the 3
    // elements.
    auto last = MLMultiArray::view(source, 2, {}, {});
    EXPECT_EQ(last->value(0), 7.0);
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, 3, {}, {}); }), MLError::Code::viewOutOfBounds);
}

// A dimension of 0 anywhere leaves no element: nothing to read, write or copy,
// whatever the strides, and views of it fit anywhere up to the source's end.
TEST(MLMultiArrayTest, ADimensionOfZeroHoldsNothing) {
    // Each shape has a zero extent somewhere, so count and byteCount are 0. The array still counts
    // as dense and still has a non-null data pointer.
    for (const MLShape& shape : {MLShape{0}, MLShape{1, 0, 4}, MLShape{3, 0}}) {
        auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float16);
        EXPECT_EQ(array->count(), 0);
        EXPECT_EQ(array->byteCount(), 0u);
        EXPECT_TRUE(array->isDense());
        EXPECT_NE(array->dataPointer(), nullptr);
        EXPECT_TRUE(array->storage<_Float16>().empty());
        EXPECT_EQ(codeOf([&] { array->value(0); }), MLError::Code::indexOutOfRange);
    }
    // Strides are still derived from the extents: {1, 0, 4} gives {0*4, 4, 1} = {0, 4, 1}.
    EXPECT_EQ(MLMultiArray::make({1, 0, 4}, MLMultiArrayDataType::float32)->strides(), (MLShape{0, 4, 1}));

    auto source = MLMultiArray::make({2, 8}, MLMultiArrayDataType::float32);
    // A view with no elements may start at offset 16, which equals the source's count, but not at
    // 17.
    EXPECT_EQ(MLMultiArray::view(source, 16, {0, 8}, {8, 1})->count(), 0);
    EXPECT_EQ(MLMultiArray::view(source, 4, {2, 0}, {0, 0})->count(), 0);
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, 17, {0}, {1}); }), MLError::Code::viewOutOfBounds);
    // Negative strides are refused even when nothing would be addressed.
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, 0, {2, 0}, {-1, 1}); }), MLError::Code::invalidStrides);
    // Here extent 2 with stride 0 would alias, so the zero stride is refused.
    EXPECT_EQ(codeOf([&] { MLMultiArray::view(source, 0, {2, 1}, {0, 1}); }), MLError::Code::invalidStrides);

    // malloc(1) gives wrap a real pointer to own and free, while the declared size of 0 bytes is
    // enough because no element is addressed.
    void* data = std::malloc(1);
    auto wrapped = MLMultiArray::wrap(data, 0, {5, 0}, MLMultiArrayDataType::int32, {0, 1},
                                      [](void* pointer) { std::free(pointer); });
    EXPECT_EQ(wrapped->count(), 0);
    EXPECT_EQ(wrapped->bufferByteCount(), 0u);
}
