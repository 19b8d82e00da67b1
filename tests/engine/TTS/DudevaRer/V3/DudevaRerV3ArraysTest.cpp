/*
 * Checks the DudevaRerV3Arrays helpers that build multi-arrays from plain values or copy another
 * array into a new dense float16 or float32 array. It also checks readFloats, which reads any
 * array back as floats in row-major order. Sources include views whose rows are padded, views
 * whose size-one dimensions carry odd strides, and contiguous arrays of several element types.
 * Every copy must be dense, own its storage and hold the same values. An element count that does
 * not fit the requested shape must throw MLError with shapeMismatch.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Arrays.hpp"

#include "platform/ml/MLError.hpp"

#include <gtest/gtest.h>

namespace Arrays = tessaro::DudevaRerV3Arrays;
using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

// A [2, 3] view of rows padded to 4 elements, holding 1...6 in row-major order.
std::shared_ptr<MLMultiArray> paddedRows(MLMultiArrayDataType type) {
    auto storage = MLMultiArray::make({2, 4}, type);
    // Indices 3 and 7 are the pad column and hold 99; the rest hold 1 to 6. For example, index 4
    // gives 1 + 4 - 1 = 4.
    for (std::int64_t index = 0; index < 8; ++index) storage->setValue(index, index % 4 == 3 ? 99 : 1 + index - index / 4);
    // Strides of 4 and 1 skip the pad column, so any reader that treated the storage as dense
    // would see a 99.
    return MLMultiArray::view(storage, 0, {2, 3}, {4, 1});
}

// Writes values by flat index from 0 and leaves any later elements as make created them.
std::shared_ptr<MLMultiArray> holding(MLMultiArrayDataType type, const MLShape& shape, const std::vector<float>& values) {
    auto array = MLMultiArray::make(shape, type);
    for (std::size_t index = 0; index < values.size(); ++index) array->setValue(static_cast<std::int64_t>(index), values[index]);
    return array;
}

const std::vector<float> oneToSix{1, 2, 3, 4, 5, 6};

}  // namespace

TEST(DudevaRerV3Arrays, BuildsInputsFromValues) {
    const std::vector<std::int32_t> ids{5, 6, 7};
    const auto int32 = Arrays::int32Array({1, 3}, ids);
    EXPECT_EQ(int32->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(int32->shape(), (MLShape{1, 3}));
    EXPECT_EQ(Arrays::readFloats(*int32), (std::vector<float>{5, 6, 7}));

    const auto half = Arrays::float16Array({2}, std::vector<float>{1.0f, 0.1f});
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    // 0.1 has no exact float16 form, and the half value read back is 0.099975586, so the test pins
    // the conversion's rounding.
    EXPECT_EQ(Arrays::readFloats(*half), (std::vector<float>{1.0f, 0.099975586f}));

    // An empty shape counts one element; a dimension of 0 none.
    const auto scalar = Arrays::float32Array({}, std::vector<float>{2.0f});
    EXPECT_EQ(scalar->shape(), MLShape{});
    EXPECT_EQ(Arrays::readFloats(*scalar), (std::vector<float>{2.0f}));
    // An empty shape still needs exactly one value, so an empty vector is a mismatch.
    EXPECT_THROW(Arrays::float32Array({}, std::vector<float>{}), MLError);
    const auto none = Arrays::float16Array({1, 0, 4}, std::vector<float>{});
    EXPECT_EQ(none->count(), 0);
    EXPECT_TRUE(Arrays::readFloats(*none).empty());
    // Shape {0, 3} also counts zero elements, so copying the empty source into it matches.
    EXPECT_EQ(Arrays::float32Array({0, 3}, *none)->count(), 0);
}

TEST(DudevaRerV3Arrays, PaddedStrideSourcesAreReadInRowMajorOrder) {
    // The same values are used for each element type, so readFloats and both copies must convert
    // from that type while following the padded strides.
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32}) {
        const auto source = paddedRows(type);
        EXPECT_EQ(Arrays::readFloats(*source), oneToSix) << platform::ml::dataTypeName(type);
        // The copy may reshape 2 by 3 into 3 by 2 or into a flat 6, as long as the count stays 6.
        for (const auto& copy : {Arrays::float16Array({3, 2}, *source), Arrays::float32Array({6}, *source)}) {
            EXPECT_TRUE(copy->isDense());
            EXPECT_EQ(Arrays::readFloats(*copy), oneToSix) << platform::ml::dataTypeName(type);
        }
        EXPECT_EQ(Arrays::float16Array({3, 2}, *source)->shape(), (MLShape{3, 2}));
    }
}

TEST(DudevaRerV3Arrays, ConvertsContiguousSourcesOfEveryType) {
    struct Case {
        MLMultiArrayDataType from;
        bool toHalf;
    };
    // Covers every pairing of float32, float16 and int32 with a half or single target, plus
    // float64 to float32.
    for (const Case& item : {Case{MLMultiArrayDataType::float32, true}, Case{MLMultiArrayDataType::float16, false},
                             Case{MLMultiArrayDataType::float16, true}, Case{MLMultiArrayDataType::float32, false},
                             Case{MLMultiArrayDataType::int32, false}, Case{MLMultiArrayDataType::int32, true},
                             Case{MLMultiArrayDataType::float64, false}}) {
        // Source shape {1, 2, 3} differs from target {2, 3}; only their common count of 6 has to
        // agree.
        const auto source = holding(item.from, {1, 2, 3}, oneToSix);
        const auto copy = item.toHalf ? Arrays::float16Array({2, 3}, *source) : Arrays::float32Array({2, 3}, *source);
        EXPECT_EQ(copy->dataType(), item.toHalf ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
        EXPECT_EQ(copy->shape(), (MLShape{2, 3}));
        EXPECT_EQ(Arrays::readFloats(*copy), oneToSix) << platform::ml::dataTypeName(item.from);
        // Even when source and target types are the same, such as float32 to float32, the copy
        // must not alias the source.
        EXPECT_FALSE(copy->sharesStorage(*source));
    }
}

TEST(DudevaRerV3Arrays, SizeOneDimensionsHaveNoSayInTheLayout) {
    // Storage holds 12 elements, and only the first 5 are set; the view below reads those 5.
    auto storage = holding(MLMultiArrayDataType::float32, {12}, {1, 2, 3, 4, 5});
    // Strides 3 and 7 belong to dimensions of size 1 and are never stepped, so the view reads
    // elements 0 to 4 with stride 1.
    const auto view = MLMultiArray::view(storage, 0, {1, 1, 5}, {3, 7, 1});
    EXPECT_EQ(Arrays::readFloats(*view), (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Arrays::readFloats(*Arrays::float16Array({5}, *view)), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(DudevaRerV3Arrays, CountsThatDoNotMatchTheShapeThrow) {
    // An MLError with another code fails the check, and any other exception type escapes and fails
    // the test.
    const auto expectMismatch = [](const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), MLError::Code::shapeMismatch);
        }
    };
    expectMismatch([] { Arrays::int32Array({1, 4}, std::vector<std::int32_t>{1, 2, 3}); });
    expectMismatch([] { Arrays::float16Array({2}, std::vector<float>{1, 2, 3}); });
    expectMismatch([] { Arrays::float32Array({}, std::vector<float>{1, 2}); });
    const auto source = holding(MLMultiArrayDataType::float32, {2, 3}, oneToSix);
    expectMismatch([&] { Arrays::float16Array({7}, *source); });
    // The padded view counts 6 elements by its shape, not 8 from its storage, so it does not fit
    // {1, 5}.
    expectMismatch([&] { Arrays::float32Array({1, 5}, *paddedRows(MLMultiArrayDataType::float16)); });
}
