/*
 * Tests the DudevaRerArrays helpers that build model input arrays and convert between element
 * types. makeArray gives dense, 64-byte-aligned, zero-filled storage with a reserve past the data.
 * The float16, float32 and int32 builders take either a value vector or another array of any type,
 * and readFloats reads any array back as floats. Sources are also built as strided views with
 * padding between rows, so any copy that ignored strides would pick up the padding. Every mismatch
 * between the element count and the shape, including an overflowing shape, must throw MLError with
 * shapeMismatch.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"

#include "platform/ml/MLError.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace arrays = tessaro::DudevaRerArrays;
using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

// Short names for the four element types the tests loop over.
constexpr auto f16 = MLMultiArrayDataType::float16;
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f64 = MLMultiArrayDataType::float64;
constexpr auto i32 = MLMultiArrayDataType::int32;

// A [2, 3] array of `type` holding 1...6 in linear order, dense or with a padded row stride of 5.
std::shared_ptr<MLMultiArray> source(MLMultiArrayDataType type, bool padded) {
    // The padded form views a [2, 5] buffer with row stride 5. View index 3, holding 4, therefore
    // sits at buffer offset 5, and offsets 3, 4, 8 and 9 are never reached through the view.
    auto array = padded ? MLMultiArray::view(MLMultiArray::make({2, 5}, type), 0, {2, 3}, {5, 1})
                        : MLMultiArray::make({2, 3}, type);
    for (std::int64_t index = 0; index < 6; ++index) array->setValue(index, static_cast<double>(index + 1));
    if (padded) {
        // Padding that a block copy would wrongly pick up.
        auto base = MLMultiArray::view(array, 0, {10}, {1});
        // A flat view over all ten buffer elements reaches the offsets that the [2, 3] view skips
        // and sets them to 99.
        for (std::int64_t index : {3, 4, 8, 9}) base->setValue(index, 99);
    }
    return array;
}

// Reads by linear index, so the result is in logical order whatever the strides.
std::vector<double> values(const MLMultiArray& array) {
    std::vector<double> out;
    for (std::int64_t index = 0; index < array.count(); ++index) out.push_back(array.value(index));
    return out;
}

TEST(DudevaRerArraysTest, MakeArrayIsAlignedZeroedAndReserved) {
    const auto array = arrays::makeArray({1, 3, 4}, f32);
    EXPECT_EQ(array->strides(), (MLShape{12, 4, 1}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
    // For [1, 3, 4] float32 the data takes 12 × 4 = 48 bytes, and at least 16384 more bytes must
    // be allocated and zeroed after it.
    ASSERT_GE(array->bufferByteCount(), 48u + 16384u);
    const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
    for (std::size_t index = 0; index < 48 + 16384; ++index) ASSERT_EQ(bytes[index], 0) << index;

    const auto halves = arrays::makeArray({2, 5}, f16);
    EXPECT_EQ(halves->strides(), (MLShape{5, 1}));
    EXPECT_EQ(halves->dataType(), f16);
}

// An empty shape is a scalar with one element. Any zero dimension gives zero elements, yet the
// 16384-byte reserve is still allocated.
TEST(DudevaRerArraysTest, EmptyShapesHoldOneElementAndZeroDimensionsNone) {
    const auto scalar = arrays::makeArray({}, f16);
    EXPECT_EQ(scalar->count(), 1);
    EXPECT_EQ(scalar->value(0), 0.0);
    EXPECT_EQ(arrays::readFloats(*arrays::float32Array({}, std::vector<float>{4.5f})), (std::vector<float>{4.5f}));

    const auto none = arrays::makeArray({2, 0, 3}, f32);
    EXPECT_EQ(none->count(), 0);
    EXPECT_GE(none->bufferByteCount(), 16384u);
    EXPECT_TRUE(arrays::readFloats(*arrays::int32Array({0}, std::vector<std::int32_t>{})).empty());
    EXPECT_EQ(arrays::float16Array({0, 5}, *none)->count(), 0);
    // A negative dimension is rejected with MLError.
    EXPECT_THROW(arrays::makeArray({2, -1}, f32), MLError);
}

TEST(DudevaRerArraysTest, ArraysFromValues) {
    const std::vector<std::int32_t> ids{0, 43, 0};
    EXPECT_EQ(values(*arrays::int32Array({1, 3}, ids)), (std::vector<double>{0, 43, 0}));
    const std::vector<float> numbers{1.0f, 0.1f};
    const auto halves = arrays::float16Array({2}, numbers);
    EXPECT_EQ(halves->dataType(), f16);
    // Converting to float16 rounds 0.1f to the nearest half, 0.099975586, and readFloats returns
    // that rounded value, not 0.1f.
    EXPECT_EQ(values(*halves), (std::vector<double>{1.0, static_cast<double>(static_cast<_Float16>(0.1f))}));
    EXPECT_EQ(arrays::readFloats(*halves)[1], 0.099975586f);
    const auto singles = arrays::float32Array({2}, numbers);
    EXPECT_EQ(arrays::readFloats(*singles), numbers);
}

// Each of four source types, dense and padded, is copied into a float16 and a float32 array of a
// different shape. Only the element count must agree, and the values come out in the source's
// logical order.
TEST(DudevaRerArraysTest, CopiesFromEveryTypeDenseAndPadded) {
    const std::vector<double> expected{1, 2, 3, 4, 5, 6};
    for (auto type : {f16, f32, f64, i32}) {
        for (bool padded : {false, true}) {
            SCOPED_TRACE(platform::ml::dataTypeName(type) + (padded ? " padded" : " dense"));
            const auto from = source(type, padded);
            const auto halves = arrays::float16Array({3, 2}, *from);
            const auto singles = arrays::float32Array({1, 6}, *from);
            EXPECT_EQ(halves->dataType(), f16);
            EXPECT_EQ(halves->shape(), (MLShape{3, 2}));
            EXPECT_TRUE(halves->isDense());
            EXPECT_EQ(values(*halves), expected);
            EXPECT_EQ(singles->dataType(), f32);
            EXPECT_EQ(values(*singles), expected);
            // The copies must own new storage instead of sharing the source's.
            EXPECT_FALSE(halves->sharesStorage(*from));
            EXPECT_FALSE(singles->sharesStorage(*from));
            EXPECT_EQ(arrays::readFloats(*from), (std::vector<float>{1, 2, 3, 4, 5, 6}));
        }
    }
}

TEST(DudevaRerArraysTest, SizeOneDimensionsDoNotBreakContiguity) {
    // [1, 1, 5] with odd strides on its size-1 dimensions reads as one block.
    auto base = MLMultiArray::make({16}, f16);
    for (std::int64_t index = 0; index < 5; ++index) base->setValue(index, static_cast<double>(index) * 0.5);
    // Strides 7 and 3 belong to size-1 dimensions and are never stepped, so base elements 0 to 4
    // are read in order.
    const auto odd = MLMultiArray::view(base, 0, {1, 1, 5}, {7, 3, 1});
    EXPECT_EQ(arrays::readFloats(*odd), (std::vector<float>{0, 0.5f, 1, 1.5f, 2}));
    EXPECT_EQ(values(*arrays::float32Array({5}, *odd)), (std::vector<double>{0, 0.5, 1, 1.5, 2}));
}

TEST(DudevaRerArraysTest, ConversionKeepsSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    // Signed zero, both infinities and NaN must survive the trip through float16. 65520 lies above
    // the largest finite half, 65504, so it rounds to infinity.
    const std::vector<float> special{-0.0f, inf, -inf, 65520.0f};
    const auto halves = arrays::float16Array({4}, special);
    const auto back = arrays::readFloats(*arrays::float32Array({4}, *halves));
    EXPECT_TRUE(std::signbit(back[0]));
    EXPECT_EQ(back[1], inf);
    EXPECT_EQ(back[2], -inf);
    EXPECT_EQ(back[3], inf);
    const std::vector<float> nan{std::numeric_limits<float>::quiet_NaN()};
    EXPECT_TRUE(std::isnan(arrays::readFloats(*arrays::float16Array({1}, nan))[0]));
}

// Each case gives an element count that differs from the shape's product, or a shape whose product
// overflows, and must throw shapeMismatch.
TEST(DudevaRerArraysTest, CountThatDiffersFromTheShapeCopiesNothing) {
    const std::vector<float> three{1, 2, 3};
    const std::vector<std::int32_t> ids{1, 2, 3};
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // Half the largest int64, so huge × huge overflows the element count and huge × 8 overflows
    // the byte count of a float64 array.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 2;
    for (const Case& c : std::vector<Case>{
             {"float16 values", [&] { arrays::float16Array({2, 2}, three); }},
             {"float32 values", [&] { arrays::float32Array({2}, three); }},
             {"int32 values", [&] { arrays::int32Array({1, 4}, ids); }},
             {"overflowing shape", [&] { arrays::float32Array({huge, huge}, three); }},
             {"array source", [&] { arrays::float16Array({4}, *source(f32, false)); }},
             {"overflowing bytes", [&] { arrays::makeArray({huge}, f64); }}}) {
        try {
            c.call();
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), MLError::Code::shapeMismatch) << c.name;
        }
    }
    // The message must name both counts: [2, 2] holds 4 elements, and the vector has 3.
    try {
        arrays::float16Array({2, 2}, three);
    } catch (const MLError& error) {
        EXPECT_NE(std::string(error.what()).find("holds 4 elements but 3 were given"), std::string::npos)
            << error.what();
    }
}

}  // namespace
