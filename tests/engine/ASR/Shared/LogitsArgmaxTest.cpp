/*
 * Tests LogitsArgmax::argmaxPerFrame on logits shaped [1, frames, vocabulary]. For each requested
 * frame it returns the index of the first largest entry, whatever the element type and even when
 * strides leave padding between entries. Shapes or frame counts outside the array are refused.
 * logitsOf builds the dense arrays the tests share.
 */
#include "engine/ASR/Shared/LogitsArgmax.hpp"

#include "platform/ml/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::LogitsArgmax;

namespace {

// [1, rows.size(), V] of the given type holding `rows`.
std::shared_ptr<MLMultiArray> logitsOf(const std::vector<std::vector<double>>& rows, MLMultiArrayDataType type) {
    const auto frames = static_cast<std::int64_t>(rows.size());
    const auto vocabulary = static_cast<std::int64_t>(rows.front().size());
    auto array = MLMultiArray::make({1, frames, vocabulary}, type);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t v = 0; v < vocabulary; ++v) array->setValueAt({0, t, v}, rows[t][v]);
    }
    return array;
}

// Row 2 is all negative with its maximum at index 2 (-1 beats -1.5), and row 3 wins at index 3.
// Together with the tie in row 1, the expected answer 1, 0, 2, 3 covers ties, negatives and the
// last column.
const std::vector<std::vector<double>> rows{
    {0.1, 0.7, 0.2, 0.0},
    {0.5, 0.5, 0.5, 0.1},  // three equal maxima: the first wins
    {-3, -2, -1, -1.5},
    {0, 0, 0, 0.25},
};

}  // namespace

TEST(LogitsArgmaxTest, PicksTheFirstLargestEntryPerFrame) {
    const auto logits = logitsOf(rows, MLMultiArrayDataType::float32);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 4), (std::vector<std::int64_t>{1, 0, 2, 3}));
    // Asking for fewer frames than the array holds reads only the first rows; zero frames gives an
    // empty result.
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 2), (std::vector<std::int64_t>{1, 0}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*logits, 0).empty());
}

TEST(LogitsArgmaxTest, EveryElementTypeGivesTheFloat32Answer) {
    const auto expected = LogitsArgmax::argmaxPerFrame(*logitsOf(rows, MLMultiArrayDataType::float32), 4);
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float64, MLMultiArrayDataType::int32}) {
        // The same rows scaled by 4 must give the float32 indices for each of the other element
        // types.
        std::vector<std::vector<double>> scaled = rows;
        for (auto& row : scaled) {
            for (double& value : row) value *= 4;  // whole numbers for int32
        }
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logitsOf(scaled, type), 4), expected)
            << platform::ml::dataTypeName(type);
    }
}

TEST(LogitsArgmaxTest, ReadsThroughPaddedStrides) {
    // Rows of 4 scores padded to 8 elements, entries 2 apart: the padding holds
    // the largest values, so reading it would show.
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        // Space for 64 elements. Rows are 16 elements apart and entries 2 apart, so each row's
        // four scores sit at offsets 0, 2, 4 and 6 of its row, and the rest is padding.
        const std::size_t size = platform::ml::elementSize(type);
        const std::size_t bytes = 4 * 16 * size;
        void* buffer = std::calloc(1, bytes);
        auto logits = MLMultiArray::wrap(buffer, bytes, {1, 4, 4}, type, {64, 16, 2}, [](void* data) { std::free(data); });
        // A second flat view over the same buffer fills every element with 100 before the real
        // scores overwrite their slots. It has no deleter, so only logits frees the buffer.
        auto storage = MLMultiArray::wrap(buffer, bytes, {64}, type, {1}, {});
        for (std::int64_t i = 0; i < 64; ++i) storage->setValue(i, 100.0);
        for (std::int64_t t = 0; t < 4; ++t) {
            for (std::int64_t v = 0; v < 4; ++v) logits->setValueAt({0, t, v}, rows[t][v]);
        }
        EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 4), (std::vector<std::int64_t>{1, 0, 2, 3}));
    }
}

TEST(LogitsArgmaxTest, RefusesArraysAndFrameCountsOutsideItsShape) {
    // A rank-2 array is refused, and so are frame counts of 5 and -1 for a four-frame array.
    const auto flat = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*flat, 1), std::invalid_argument);
    const auto logits = logitsOf(rows, MLMultiArrayDataType::float32);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*logits, 5), std::invalid_argument);
    EXPECT_THROW(LogitsArgmax::argmaxPerFrame(*logits, -1), std::invalid_argument);
}

TEST(LogitsArgmaxTest, NaNNeverWinsOverANumberBeforeIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Row 0 has NaN between 0.2 and 0.9; the expected index 2 shows the NaN neither stops the scan
    // nor replaces the 0.2 before it.
    const auto logits = logitsOf({{0.2, nan, 0.9}, {nan, 0.3, 0.1}}, MLMultiArrayDataType::float32);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*logits, 2)[0], 2);
}
