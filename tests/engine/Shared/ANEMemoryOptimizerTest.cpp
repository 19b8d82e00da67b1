#include "engine/Shared/ANEMemoryOptimizer.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace tessaro;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;

std::vector<double> values(const MLMultiArray& array) {
    std::vector<double> result;
    for (std::int64_t index = 0; index < array.count(); ++index) result.push_back(array.value(index));
    return result;
}

std::shared_ptr<MLMultiArray> sevens(const MLShape& shape, MLMultiArrayDataType type = f32) {
    auto array = ANEMemoryUtils::createAlignedArray(shape, type, true);
    for (std::int64_t index = 0; index < array->count(); ++index) array->setValue(index, 7);
    return array;
}

}  // namespace

TEST(ANEMemoryOptimizerTest, OptimizedCopyCases) {
    struct Case {
        std::vector<float> source;
        std::int64_t offset;
        bool pad;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4, 5}, 1, false, {7, 1, 2, 3}},
        {{1, 2, 3, 4, 5}, 1, true, {7, 1, 2, 3}},
        {{1, 2}, 1, true, {7, 1, 2, 0}},
        {{1, 2}, 1, false, {7, 1, 2, 7}},
        {{1, 2}, 4, true, {7, 7, 7, 7}},
        {{1, 2}, 5, true, {7, 7, 7, 7}},
        {{1, 2}, -1, true, {7, 7, 7, 7}},
    };
    ANEMemoryOptimizer optimizer;
    for (const Case& test : cases) {
        auto destination = sevens({4});
        optimizer.optimizedCopy(test.source, *destination, test.offset, test.pad);
        EXPECT_EQ(values(*destination), test.expected) << "offset " << test.offset;
    }
    auto integers = sevens({4}, MLMultiArrayDataType::int32);
    optimizer.optimizedCopy(std::vector<float>{1, 2}, *integers, 0, true);
    EXPECT_EQ(values(*integers), (std::vector<double>{7, 7, 7, 7}));
}

TEST(ANEMemoryOptimizerTest, OptimizedCopyFollowsPaddedRows) {
    ANEMemoryOptimizer optimizer;
    auto destination = optimizer.createAlignedArray({2, 10}, f32);  // rows 16 apart
    auto storage = destination->storage<float>();
    std::fill(storage.begin(), storage.end(), -1.0f);
    std::vector<float> source(15);
    for (std::size_t index = 0; index < source.size(); ++index) source[index] = static_cast<float>(index);

    optimizer.optimizedCopy(source, *destination, 2, true);

    for (std::int64_t index = 0; index < 20; ++index) {
        const double expected = index < 2 ? -1.0 : index < 17 ? index - 2.0 : 0.0;
        EXPECT_EQ(destination->value(index), expected) << index;
    }
    for (std::size_t column = 10; column < 16; ++column) {
        EXPECT_EQ(storage[column], -1.0f);
        EXPECT_EQ(storage[16 + column], -1.0f);
    }
}

TEST(ANEMemoryOptimizerTest, ErrorsAreDiarizerErrors) {
    ANEMemoryOptimizer optimizer;
    auto source = optimizer.createAlignedArray({4, 16}, f32);
    EXPECT_EQ(optimizer.createZeroCopyView(source, {2, 16}, 32)->count(), 32);
    try {
        optimizer.createZeroCopyView(source, {2, 16}, 33);
        ADD_FAILURE();
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.errorCase(), DiarizerError::Case::invalidArrayBounds);
        EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
    }
    try {
        optimizer.createAlignedArray({-1, 16}, f32);
        ADD_FAILURE();
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.errorCase(), DiarizerError::Case::memoryAllocationFailed);
        EXPECT_STREQ(error.what(), "Failed to allocate ANE-aligned memory.");
    }
}

TEST(ANEMemoryOptimizerTest, PoolReusesOnlyIdleArrays) {
    ANEMemoryOptimizer optimizer;
    auto first = optimizer.getPooledBuffer("chunk", {1, 160}, f32);
    first->setValue(0, 42);
    MLMultiArray* firstAddress = first.get();

    // Still held: a second user gets its own array.
    auto second = optimizer.getPooledBuffer("chunk", {1, 160}, f32);
    EXPECT_NE(second.get(), firstAddress);
    first.reset();
    MLMultiArray* secondAddress = second.get();
    second.reset();

    auto again = optimizer.getPooledBuffer("chunk", {1, 160}, f32);
    EXPECT_EQ(again.get(), secondAddress);

    // A view of the pooled array keeps it busy.
    auto view = optimizer.createZeroCopyView(again, {1, 16}, 0);
    again.reset();
    auto whileViewed = optimizer.getPooledBuffer("chunk", {1, 160}, f32);
    EXPECT_FALSE(whileViewed->sharesStorage(*view));
    MLMultiArray* idleAddress = whileViewed.get();
    whileViewed.reset();

    whileViewed = optimizer.getPooledBuffer("chunk", {1, 160}, f32);
    EXPECT_EQ(whileViewed.get(), idleAddress);
    whileViewed->setValue(0, 5);
    whileViewed.reset();
    EXPECT_EQ(optimizer.getPooledBuffer("chunk", {1, 160}, f32)->value(0), 5.0);  // contents kept

    auto reshaped = optimizer.getPooledBuffer("chunk", {2, 160}, f32);
    EXPECT_EQ(reshaped->shape(), (MLShape{2, 160}));
    EXPECT_EQ(reshaped->value(0), 0.0);
}

TEST(ANEMemoryOptimizerTest, InitializeAndClearReplaceEntries) {
    ANEMemoryOptimizer optimizer;
    auto held = optimizer.getPooledBuffer("mask", {8}, f32);
    held->setValue(0, 3);
    held.reset();

    optimizer.initializePooledBuffer("mask", {8}, f32);
    auto fresh = optimizer.getPooledBuffer("mask", {8}, f32);
    EXPECT_EQ(fresh->value(0), 0.0);
    fresh->setValue(0, 9);
    fresh.reset();

    optimizer.clearBufferPool();
    EXPECT_EQ(optimizer.getPooledBuffer("mask", {8}, f32)->value(0), 0.0);
}
