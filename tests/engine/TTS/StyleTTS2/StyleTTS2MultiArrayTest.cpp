/*
 * Tests the StyleTTS2 multi-array helpers, which build float32 and int32 arrays from a flat value
 * list and a shape and read any array back as floats. Building checks the value count against the
 * product of the shape. Reading converts int32, float16 and double to float and follows the
 * array's strides, so views over padded or transposed storage yield their logical row-major
 * values.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Arrays = tessaro::StyleTTS2MultiArray;
using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Builds a dense array of element type T and copies the values into its storage in order; there
// must be no more values than elements.
template <class T> std::shared_ptr<MLMultiArray> dense(const platform::ml::MLShape& shape, const std::vector<T>& values) {
    auto array = MLMultiArray::make(shape, platform::ml::MLElementType<T>::value);
    std::copy(values.begin(), values.end(), array->template storage<T>().begin());
    return array;
}

}  // namespace

TEST(StyleTTS2MultiArrayTest, MadeArraysHoldTheValuesInTheirShape) {
    const auto floats = Arrays::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(Arrays::shape(*floats), (std::vector<int>{1, 2, 3}));
    // Index {0, 1, 2} is the last element in row-major order, 6.
    EXPECT_EQ(floats->valueAt({0, 1, 2}), 6.0);
    EXPECT_EQ(Arrays::extractFloats(*floats), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    const auto ints = Arrays::makeInt32({7, -8}, {2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(ints->valueAt({1}), -8.0);
}

TEST(StyleTTS2MultiArrayTest, AValueCountOtherThanTheShapesIsRefused) {
    EXPECT_THROW(Arrays::makeFloat32({1, 2, 3}, {2, 2}), std::invalid_argument);
    EXPECT_THROW(Arrays::makeInt32({1}, {1, 2}), std::invalid_argument);
    // A shape whose product, 2^90, is beyond 64 bits must still end in invalid_argument.
    EXPECT_THROW(Arrays::makeFloat32({}, {1 << 30, 1 << 30, 1 << 30}), std::invalid_argument);
    // An empty shape counts one value, a dimension of 0 none.
    EXPECT_THROW(Arrays::makeFloat32({1, 2}, {}), std::invalid_argument);
    EXPECT_EQ(Arrays::extractFloats(*Arrays::makeFloat32({1.5F}, {})), (std::vector<float>{1.5F}));
    EXPECT_EQ(Arrays::makeInt32({}, {2, 0})->count(), 0);
}

TEST(StyleTTS2MultiArrayTest, ExtractionWidensNarrowsAndConverts) {
    EXPECT_EQ(Arrays::extractFloats(*dense<std::int32_t>({2}, {3, -1})), (std::vector<float>{3.0F, -1.0F}));
    const std::vector<_Float16> halves{_Float16(0.1F), _Float16(-65504.0F), _Float16(6e-8F)};
    EXPECT_EQ(Arrays::extractFloats(*dense<_Float16>({3}, halves)),
              (std::vector<float>{float(halves[0]), float(halves[1]), float(halves[2])}));
    // 1e300 is beyond float range and becomes infinity.
    EXPECT_EQ(Arrays::extractFloats(*dense<double>({1, 2}, {0.1, 1e300})),
              (std::vector<float>{0.1F, std::numeric_limits<float>::infinity()}));
}

// A model output whose rows are padded reads as its logical values, not its storage.
TEST(StyleTTS2MultiArrayTest, PaddedStridesReadInRowMajorLogicalOrder) {
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        const auto padded = MLMultiArray::make({2, 4}, type);
        // The storage is 2 × 4. The view takes the first three columns with row stride 4, skipping
        // the 99s placed in column 3.
        const auto view = MLMultiArray::view(padded, 0, {2, 3}, {4, 1});
        for (int i = 0; i < 8; ++i) padded->setValue(i, i % 4 == 3 ? 99.0 : double(i));
        EXPECT_FALSE(view->isDense());
        EXPECT_EQ(Arrays::extractFloats(*view), (std::vector<float>{0, 1, 2, 4, 5, 6}));
        // A transposed layout reads in logical order as well.
        const auto transposed = MLMultiArray::view(padded, 0, {3, 2}, {1, 4});
        EXPECT_EQ(Arrays::extractFloats(*transposed), (std::vector<float>{0, 4, 1, 5, 2, 6}));
    }
}
