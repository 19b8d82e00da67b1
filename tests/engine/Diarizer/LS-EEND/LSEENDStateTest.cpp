/*
 * Tests the LS-EEND state container: the shapes and zeroed contents of a new state, that reset
 * clears every byte of each buffer, and the difference between copy, which allocates new arrays,
 * and copyTo, which writes into existing ones. The helpers read raw buffer bytes rather than
 * logical values so that row padding is covered too.
 */
#include "engine/Diarizer/LS-EEND/LSEENDState.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLShape;
using tessaro::LSEENDState;

// Checks bufferByteCount bytes, not count values, so padding between strided rows must also be
// zero; the {16, 1} strides of the {3, 1} scale array give it more bytes than its three floats.
bool allZero(const MLMultiArray& array) {
    const auto* bytes = static_cast<const unsigned char*>(array.dataPointer());
    return std::all_of(bytes, bytes + array.bufferByteCount(), [](unsigned char b) { return b == 0; });
}

// Writes start + i at each logical index i, so every element differs and value-by-value
// comparisons between two states are meaningful.
void fill(const LSEENDState& state, float start) {
    for (const auto& array : state.arrays()) {
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, start + static_cast<float>(i));
    }
}

TEST(LSEENDStateTest, NewStateHasTheTableShapesAndOnlyZeros) {
    tessaro::LSEENDMetadata metadata = lseendtest::smallMetadata();
    // encNLayers becomes the leading dimension of the first three arrays, which is why they start
    // with 3 in the table below.
    metadata.encNLayers = 3;
    const LSEENDState state(metadata);
    const MLShape expected[] = {{3, 1, 2, 4, 4}, {3, 1}, {3, 1, 3, 8}, {1, 8, 4}, {1, 4, 2, 4, 4}, {1, 1}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(state.arrays()[i]->shape(), expected[i]) << i;
        EXPECT_EQ(state.arrays()[i]->dataType(), platform::ml::MLMultiArrayDataType::float32);
        EXPECT_TRUE(allZero(*state.arrays()[i])) << i;
    }
    // A row stride of 16 for a single-column array shows the buffer is padded, which the
    // byte-level checks depend on.
    EXPECT_EQ(state.encRetScale()->strides(), (MLShape{16, 1}));
    // The named accessors return the same objects held in arrays(), at positions 0 and 5.
    EXPECT_EQ(state.encRetKv(), state.arrays()[0]);
    EXPECT_EQ(state.decRetScale(), state.arrays()[5]);
}

TEST(LSEENDStateTest, ResetZeroesEveryByteIncludingThePadding) {
    const LSEENDState state(lseendtest::smallMetadata());
    for (const auto& array : state.arrays()) {
        // 0x5a goes into every byte, padding included, so reset passes only if it clears the whole
        // buffer rather than just the logical values.
        std::fill_n(static_cast<unsigned char*>(array->dataPointer()), array->bufferByteCount(), 0x5a);
    }
    state.reset();
    for (const auto& array : state.arrays()) EXPECT_TRUE(allZero(*array));
}

TEST(LSEENDStateTest, CopyIsIndependentOfItsSource) {
    const LSEENDState source(lseendtest::smallMetadata());
    fill(source, 1.0F);
    const LSEENDState copy = source.copy();
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& original = *source.arrays()[i];
        const auto& copied = *copy.arrays()[i];
        // Pointer inequality shows copy allocated new arrays rather than sharing the source's.
        EXPECT_NE(source.arrays()[i], copy.arrays()[i]);
        EXPECT_EQ(copied.shape(), original.shape());
        EXPECT_EQ(copied.dataType(), original.dataType());
        for (std::int64_t k = 0; k < original.count(); ++k) EXPECT_EQ(copied.value(k), original.value(k));
        copy.arrays()[i]->setValue(0, -5.0);
        // fill started at 1.0, so element 0 of the source must still read 1.0 after the copy's
        // element 0 is overwritten.
        EXPECT_EQ(original.value(0), 1.0);
    }
}

TEST(LSEENDStateTest, CopyToKeepsTheDestinationArrays) {
    const LSEENDState source(lseendtest::smallMetadata());
    fill(source, 3.0F);
    const LSEENDState destination(lseendtest::smallMetadata());
    // Array pointers are taken before copyTo so the test can show it writes into these same
    // objects; anything holding them sees the new values.
    const auto arrays = destination.arrays();
    source.copyTo(destination);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(destination.arrays()[i], arrays[i]);
        for (std::int64_t k = 0; k < arrays[i]->count(); ++k) {
            EXPECT_EQ(arrays[i]->value(k), source.arrays()[i]->value(k));
        }
    }
}

}  // namespace
