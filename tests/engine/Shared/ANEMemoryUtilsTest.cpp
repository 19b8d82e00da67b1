#include "engine/Shared/ANEMemoryUtils.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace tessaro;
using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;

void fillLogical(MLMultiArray& array, double start) {
    for (std::int64_t index = 0; index < array.count(); ++index) array.setValue(index, start + index);
}

// A [2, 10] float array whose rows are 16 apart and whose padding holds -1.
std::shared_ptr<MLMultiArray> paddedRows() {
    auto array = ANEMemoryUtils::createAlignedArray({2, 10}, f32, true);
    for (float& element : array->storage<float>()) element = -1;
    return array;
}

}  // namespace

TEST(ANEMemoryUtilsTest, PaddedStrides) {
    const std::vector<std::pair<MLShape, MLShape>> cases = {
        {{10}, {1}}, {{16}, {1}}, {{2, 3, 10}, {48, 16, 1}}, {{4, 17}, {32, 1}}, {{}, {}}, {{1, 5}, {16, 1}},
    };
    for (const auto& [shape, strides] : cases) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(shape), strides) << platform::ml::shapeText(shape);
    }
}

TEST(ANEMemoryUtilsTest, AlignedAllocationSizesAndZeroFill) {
    struct Case {
        MLShape shape;
        MLMultiArrayDataType type;
        std::size_t bytes;
    };
    for (const Case& test : std::vector<Case>{{{10}, f32, 64}, {{4, 17}, f32, 512}, {{2, 3, 10}, f16, 192},
                                              {{2, 3, 10}, f32, 384}, {{1, 5}, f16, 64}}) {
        auto array = ANEMemoryUtils::createAlignedArray(test.shape, test.type, true);
        EXPECT_EQ(array->bufferByteCount(), test.bytes);
        EXPECT_EQ(array->strides(), ANEMemoryUtils::calculateOptimalStrides(test.shape));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
        for (std::size_t index = 0; index < test.bytes; ++index) ASSERT_EQ(bytes[index], 0) << index;
    }
}

TEST(ANEMemoryUtilsTest, BadShapesAreRefusedWithTheRuntimeError) {
    const std::int64_t huge = std::int64_t{1} << 62;
    for (const MLShape& shape : std::vector<MLShape>{{-2, 4}, {0, -1}, {huge}, {2, huge}, {2, huge / 8, 64}}) {
        try {
            ANEMemoryUtils::createAlignedArray(shape, f32, true);
            ADD_FAILURE() << platform::ml::shapeText(shape);
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), MLError::Code::invalidShape);
        }
    }
}

// An empty shape is one element in 64 bytes; a dimension of 0 leaves nothing to
// copy or convert.
TEST(ANEMemoryUtilsTest, EmptyShapesAndZeroDimensions) {
    auto scalar = ANEMemoryUtils::createAlignedArray({}, f32, true);
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_EQ(scalar->bufferByteCount(), 64u);
    scalar->setValue(0, 1.5);
    auto other = ANEMemoryUtils::createAlignedArray({}, f32, true);
    ANEMemoryUtils::strideAwareCopy(*scalar, *other);
    EXPECT_EQ(other->value(0), 0.0);
    EXPECT_EQ(ANEMemoryUtils::convertToFloat16(*scalar)->value(0), 1.5);
    // A source of empty shape counts no elements to view.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(scalar, 0, {1}), ANEMemoryUtils::ANEMemoryError);

    for (const MLShape& shape : std::vector<MLShape>{{0}, {3, 0}, {0, 10}}) {
        auto none = ANEMemoryUtils::createAlignedArray(shape, f32, true);
        EXPECT_EQ(none->count(), 0);
        EXPECT_EQ(none->bufferByteCount(), 64u);
        auto dense = MLMultiArray::make(shape, f32);
        ANEMemoryUtils::strideAwareCopy(*dense, *none);
        ANEMemoryUtils::strideAwareCopy(*none, *dense);
        EXPECT_EQ(ANEMemoryUtils::convertToFloat16(*none)->count(), 0);
    }
}

TEST(ANEMemoryUtilsTest, ViewThatFitsExactlyWorksAndOneMoreFails) {
    auto source = ANEMemoryUtils::createAlignedArray({4, 16}, f32, true);
    fillLogical(*source, 0);
    auto view = ANEMemoryUtils::createZeroCopyView(source, 32, {2, 16});
    EXPECT_EQ(view->value(0), 32.0);
    EXPECT_EQ(view->value(31), 63.0);
    try {
        ANEMemoryUtils::createZeroCopyView(source, 33, {2, 16});
        ADD_FAILURE();
    } catch (const ANEMemoryUtils::ANEMemoryError& error) {
        EXPECT_EQ(error.errorCase(), ANEMemoryUtils::ANEMemoryError::Case::invalidShape);
    }
    try {
        ANEMemoryUtils::createZeroCopyView(source, std::numeric_limits<std::int64_t>::max(), {1, 16});
        ADD_FAILURE();
    } catch (const ANEMemoryUtils::ANEMemoryError& error) {
        EXPECT_EQ(error.errorCase(), ANEMemoryUtils::ANEMemoryError::Case::invalidShape);
    }
    // Explicit strides of the wrong rank pass the size test but not the runtime.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 0, {2, 16}, MLShape{16}), MLError);
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyMovesRowsBetweenLayouts) {
    auto dense = MLMultiArray::make({2, 10}, f32);
    fillLogical(*dense, 1);
    auto padded = paddedRows();
    ANEMemoryUtils::strideAwareCopy(*dense, *padded);
    for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(padded->value(index), index + 1.0);
    auto storage = padded->storage<float>();
    for (std::int64_t column = 10; column < 16; ++column) {
        EXPECT_EQ(storage[column], -1.0f);
        EXPECT_EQ(storage[16 + column], -1.0f);
    }

    auto back = MLMultiArray::make({2, 10}, f32);
    ANEMemoryUtils::strideAwareCopy(*padded, *back);
    for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(back->value(index), index + 1.0);

    // A transposed view (innermost stride 2) is copied element by element.
    auto wide = MLMultiArray::make({2, 2}, f32);
    fillLogical(*wide, 0);
    auto transposed = MLMultiArray::view(wide, 0, {2, 2}, {1, 2});
    auto copy = MLMultiArray::make({2, 2}, f32);
    ANEMemoryUtils::strideAwareCopy(*transposed, *copy);
    EXPECT_EQ(copy->value(1), 2.0);
    EXPECT_EQ(copy->value(2), 1.0);
}

TEST(ANEMemoryUtilsTest, StrideAwareCopyRefusesMismatchedArrays) {
    auto destination = paddedRows();
    struct Case {
        std::shared_ptr<MLMultiArray> source;
        MLError::Code code;
    };
    for (const Case& test : std::vector<Case>{{MLMultiArray::make({1, 10}, f32), MLError::Code::shapeMismatch},
                                              {MLMultiArray::make({2, 10}, f16), MLError::Code::dataTypeMismatch}}) {
        try {
            ANEMemoryUtils::strideAwareCopy(*test.source, *destination);
            ADD_FAILURE();
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), test.code);
        }
    }
    for (float element : destination->storage<float>()) EXPECT_EQ(element, -1.0f);
}

TEST(ANEMemoryUtilsTest, Float16ConversionKeepsEveryValueInItsPlace) {
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3, 10}, f32, true);
    fillLogical(*padded, 0.25);
    // Rows 12 apart: neither dense nor the padded layout of the result.
    void* data = nullptr;
    ASSERT_EQ(posix_memalign(&data, 64, 2 * 12 * sizeof(float)), 0);
    auto custom = MLMultiArray::wrap(data, 2 * 12 * sizeof(float), {2, 10}, f32, {12, 1}, [](void* p) { std::free(p); });
    fillLogical(*custom, -3.1);

    for (const auto& source : {padded, custom}) {
        auto half = ANEMemoryUtils::convertToFloat16(*source);
        EXPECT_EQ(half->dataType(), f16);
        EXPECT_EQ(half->strides(), ANEMemoryUtils::calculateOptimalStrides(source->shape()));
        for (std::int64_t index = 0; index < source->count(); ++index) {
            EXPECT_EQ(half->value(index), static_cast<double>(static_cast<_Float16>(source->value(index)))) << index;
        }
    }
    try {
        ANEMemoryUtils::convertToFloat16(*MLMultiArray::make({4}, MLMultiArrayDataType::int32));
        ADD_FAILURE();
    } catch (const ANEMemoryUtils::ANEMemoryError& error) {
        EXPECT_EQ(error, ANEMemoryUtils::ANEMemoryError(ANEMemoryUtils::ANEMemoryError::Case::unsupportedDataType));
    }
}
