/*
 * Tests the helpers that build float32 and int32 multi-arrays from flat values and a shape, and
 * read any array back as floats. The builders compare the value count with the product of the
 * shape and throw invalidTensorShape, giving both counts and the shape in the message. Extraction
 * converts each data type and walks the array's strides, so a view over padded storage reads only
 * its logical elements.
 */
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tessaro {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Returns the Supertonic3Error the action throws, or fails the test and returns a placeholder when
// nothing is thrown.
Supertonic3Error errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Supertonic3Error& error) {
        return error;
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return Supertonic3Error::emptyText();
}

TEST(Supertonic3MultiArrayTest, MakesDenseArraysOfTheValuesInOrder) {
    // Values fill in row-major order, so index {1, 0} of a 2x3 array is the fourth value, 4.
    const auto floats = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(floats->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(floats->shape(), (platform::ml::MLShape{2, 3}));
    EXPECT_EQ(floats->valueAt({1, 0}), 4.0);
    const auto ints = Supertonic3MultiArray::makeInt32({7, -8}, {1, 2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    // value(1) reads by flat index and returns a double, here -8.
    EXPECT_EQ(ints->value(1), -8.0);
}

TEST(Supertonic3MultiArrayTest, AValueCountOtherThanTheShapesIsRefused) {
    // Five values for a 2x3 shape: the message gives the expected product 6, the shape and the
    // count 5.
    const auto floatError = errorOf([] { Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5}, {2, 3}); });
    EXPECT_EQ(floatError.errorCase(), Supertonic3Error::Case::invalidTensorShape);
    EXPECT_STREQ(floatError.what(),
                 "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [2, 3]), got 5");
    const auto intError = errorOf([] { Supertonic3MultiArray::makeInt32({1}, {1, 2}); });
    EXPECT_STREQ(intError.what(), "Supertonic3 makeInt32 tensor shape mismatch: expected 2 (shape [1, 2]), got 1");
    // An empty shape takes exactly one value, a dimension of 0 none.
    EXPECT_STREQ(errorOf([] { Supertonic3MultiArray::makeFloat32({1, 2}, {}); }).what(),
                 "Supertonic3 makeFloat32 tensor shape mismatch: expected 1 (shape []), got 2");
    EXPECT_STREQ(errorOf([] { Supertonic3MultiArray::makeFloat32({}, {}); }).what(),
                 "Supertonic3 makeFloat32 tensor shape mismatch: expected 1 (shape []), got 0");
    // A scalar with an empty shape holds its one value.
    const auto scalar = Supertonic3MultiArray::makeFloat32({3.5f}, {});
    EXPECT_EQ(scalar->shape(), platform::ml::MLShape{});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*scalar), (std::vector<float>{3.5f}));
    // A zero dimension makes the count 0, so an empty value list is accepted.
    EXPECT_EQ(Supertonic3MultiArray::makeInt32({}, {1, 0})->count(), 0);
}

TEST(Supertonic3MultiArrayTest, ExtractsEveryDataTypeThroughTheStrides) {
    // These arrays are made directly with other data types, so extraction has to convert each one
    // to float.
    const auto halves = MLMultiArray::make({1, 3}, MLMultiArrayDataType::float16);
    const auto doubles = MLMultiArray::make({3}, MLMultiArrayDataType::float64);
    const auto ints = MLMultiArray::make({3}, MLMultiArrayDataType::int32);
    for (int index = 0; index < 3; ++index) {
        halves->setValue(index, 0.5 * index);
        doubles->setValue(index, 0.1 * index);
        ints->setValue(index, -index);
    }
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*halves), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    // The comparison is in float, so values narrowed from double must equal the float literals
    // exactly.
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*doubles), (std::vector<float>{0.0f, 0.1f, 0.2f}));
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*ints), (std::vector<float>{0.0f, -1.0f, -2.0f}));

    // Rows of 3 values padded to 4: the padding is never read.
    const auto storage = Supertonic3MultiArray::makeFloat32({1, 2, 3, -9, 4, 5, 6, -9}, {8});
    // Shape 1x2x3 with strides 8, 4, 1 puts element (0, r, c) at 4r + c, so the -9 values at
    // offsets 3 and 7 are skipped.
    const auto padded = MLMultiArray::view(storage, 0, {1, 2, 3}, {8, 4, 1});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*padded), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tessaro
