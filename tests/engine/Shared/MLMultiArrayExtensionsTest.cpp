/*
 * Tests `resetData` and `copyData` across dense arrays, arrays with padded rows and strided views
 * in float16, float32, float64 and int32. Padded arrays come from `ANEMemoryUtils`. Copies go by
 * linear element index through both arrays' strides. The tests check that copies never write
 * padding, that a source with too few elements is refused without side effects, and that
 * overlapping views copy correctly.
 */
#include "engine/Shared/MLMultiArrayExtensions.hpp"

#include "engine/Shared/ANEMemoryUtils.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto f16 = MLMultiArrayDataType::float16;

// Fills elements with 1, 2, 3, … in linear index order, so each expected value is its index + 1.
std::shared_ptr<MLMultiArray> counting(const MLShape& shape, MLMultiArrayDataType type = f32) {
    auto array = MLMultiArray::make(shape, type);
    for (std::int64_t index = 0; index < array->count(); ++index) array->setValue(index, index + 1.0);
    return array;
}

// [2, 10] with rows 16 apart and -1 in the padding.
std::shared_ptr<MLMultiArray> paddedRows(MLMultiArrayDataType type = f32) {
    // All 32 storage slots, both logical and padding, start at -1, so any write into padding is
    // visible afterwards.
    auto array = ANEMemoryUtils::createAlignedArray({2, 10}, type, true);
    for (std::int64_t offset = 0; offset < 32; ++offset) {
        if (type == f32) array->storage<float>()[offset] = -1;
        if (type == f16) array->storage<_Float16>()[offset] = -1;
    }
    return array;
}

// Checks raw storage slots 10–15 and 26–31, the tail of each 16-wide row. It reads them as float,
// so it suits float32 arrays only.
void expectPaddingUntouched(const MLMultiArray& array) {
    for (std::int64_t column = 10; column < 16; ++column) {
        EXPECT_EQ(array.storage<float>()[column], -1.0f);
        EXPECT_EQ(array.storage<float>()[16 + column], -1.0f);
    }
}

}  // namespace

TEST(MLMultiArrayExtensionsTest, ResetDataOnDenseAndPaddedArrays) {
    auto half = counting({3, 5}, f16);
    resetData(*half, 0);
    for (std::int64_t index = 0; index < 15; ++index) EXPECT_EQ(half->value(index), 0.0);
    resetData(*half, 1.5);
    for (std::int64_t index = 0; index < 15; ++index) EXPECT_EQ(half->value(index), 1.5);

    auto integers = counting({4}, MLMultiArrayDataType::int32);
    // Storing into int32 truncates 7.9 to 7.
    resetData(*integers, 7.9);
    EXPECT_EQ(integers->value(3), 7.0);
    auto doubles = counting({4}, MLMultiArrayDataType::float64);
    resetData(*doubles, 0.1);
    EXPECT_EQ(doubles->value(2), 0.1);

    for (double value : {0.0, 2.5}) {
        auto padded = paddedRows();
        resetData(*padded, value);
        // Only the 20 logical elements take the value; the padding checks below show the six slots
        // after each row are not written.
        for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(padded->value(index), value);
        expectPaddingUntouched(*padded);
    }
}

TEST(MLMultiArrayExtensionsTest, CopyDataBetweenLayouts) {
    auto dense = counting({2, 10});
    auto copy = MLMultiArray::make({2, 10}, f32);
    copyData(*copy, *dense);
    for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(copy->value(index), index + 1.0);

    auto padded = paddedRows();
    copyData(*padded, *dense);
    for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(padded->value(index), index + 1.0);
    expectPaddingUntouched(*padded);

    auto back = MLMultiArray::make({2, 10}, f16);
    // A padded float32 source copied into dense float16. Values up to 20 are exact in float16, so
    // equality holds.
    copyData(*back, *padded);
    for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(back->value(index), index + 1.0);
}

TEST(MLMultiArrayExtensionsTest, CopyDataByLinearIndexFromAnyLargeEnoughSource) {
    struct Case {
        MLShape source;
        MLShape destination;
    };
    // Shapes may differ. The source only needs at least as many elements, as with 12 into 10 or 10
    // into 5. Extra source elements are ignored.
    const Case cases[] = {{{6}, {2, 3}}, {{10}, {5}}, {{2, 3}, {6}}, {{3, 4}, {2, 5}}, {{1, 20}, {2, 10}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ml::shapeText(c.source) + " into " + platform::ml::shapeText(c.destination));
        auto destination = MLMultiArray::make(c.destination, f32);
        copyData(*destination, *counting(c.source));
        for (std::int64_t index = 0; index < destination->count(); ++index) {
            EXPECT_EQ(destination->value(index), index + 1.0);
        }
    }
    // Through both arrays' strides: a padded source read into a padded destination of another shape.
    auto wide = MLMultiArray::view(counting({40}), 0, {2, 10}, {20, 2});
    auto padded = paddedRows();
    // A 20-element view with stride 2 also yields 2i + 1 at linear index i. It is written into the
    // padded rows by the destination's strides.
    copyData(*padded, *MLMultiArray::view(counting({40}), 0, {20}, {2}));
    for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(padded->value(index), 2.0 * index + 1) << index;
    expectPaddingUntouched(*padded);
    auto flat = MLMultiArray::make({5, 4}, f16);
    // Values up to 39 are exact in float16.
    copyData(*flat, *wide);
    for (std::int64_t index = 0; index < 20; ++index) EXPECT_EQ(flat->value(index), wide->value(index)) << index;
}

TEST(MLMultiArrayExtensionsTest, CopyDataRefusesASourceWithFewerElements) {
    auto destination = paddedRows();
    // 10, 19, 18 and 1 elements are all fewer than the destination's 20, so each copy must throw
    // `shapeMismatch`.
    for (const MLShape& shape : std::vector<MLShape>{{1, 10}, {19}, {3, 6}, {1}}) {
        try {
            copyData(*destination, *counting(shape));
            ADD_FAILURE() << platform::ml::shapeText(shape);
        } catch (const MLError& error) {
            EXPECT_EQ(error.code(), MLError::Code::shapeMismatch);
        }
    }
    // Every slot is still -1, so a refused copy writes nothing.
    for (std::int64_t offset = 0; offset < 32; ++offset) EXPECT_EQ(destination->storage<float>()[offset], -1.0f);
}

TEST(MLMultiArrayExtensionsTest, CopyDataBetweenOverlappingViews) {
    auto buffer = counting({12});
    auto early = MLMultiArray::view(buffer, 0, {2, 4}, {4, 1});
    // `late` covers slots 2–5 and 7–10; `early` reads slots 0–7.
    auto late = MLMultiArray::view(buffer, 2, {2, 4}, {5, 1});
    copyData(*late, *early);  // late overlaps the elements early is read from
    // These values equal a copy taken from the source as it stood before any write. A plain
    // forward element-by-element copy would read slot 2 after writing 1 there, and so put 1 at
    // slot 4 instead of 3.
    const std::vector<double> expected = {1, 2, 1, 2, 3, 4, 7, 5, 6, 7, 8, 12};
    for (std::int64_t index = 0; index < 12; ++index) EXPECT_EQ(buffer->value(index), expected[index]) << index;
}
