#include "engine/Shared/MLArrayCache.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using platform::ml::MLError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace {

constexpr auto f32 = MLMultiArrayDataType::float32;
// Key for the `{1, 240}` float32 arrays most tests use, passed to `count`.
const MLArrayCache::CacheKey kSignal{{1, 240}, f32};

std::shared_ptr<MLMultiArray> make(const MLShape& shape) { return MLMultiArray::make(shape, f32); }

}  // namespace

TEST(MLArrayCacheTest, EmptyCacheLendsANewZeroFilledArray) {
    MLArrayCache cache;
    auto array = cache.getArray({1, 240}, f32);
    EXPECT_EQ(array->shape(), (MLShape{1, 240}));
    EXPECT_EQ(array->strides(), (MLShape{240, 1}));
    for (std::int64_t index = 0; index < array->count(); ++index) ASSERT_EQ(array->value(index), 0.0);
    // Lending from an empty cache creates no key; only returns and prewarm do.
    EXPECT_EQ(cache.keyCount(), 0u);
    EXPECT_EQ(cache.getArray({1, 0}, f32)->count(), 0);
    // A zero-length dimension is accepted, but a negative one throws.
    EXPECT_THROW(cache.getArray({1, -1}, f32), MLError);
}

TEST(MLArrayCacheTest, ReturnedArraysComeBackLastInFirstOut) {
    MLArrayCache cache;
    auto first = cache.getArray({1, 240}, f32);
    auto second = cache.getArray({1, 240}, f32);
    second->setValue(3, 1.5);
    MLMultiArray* firstAddress = first.get();
    MLMultiArray* secondAddress = second.get();
    cache.returnArray(std::move(first));
    cache.returnArray(std::move(second));

    auto lent = cache.getArray({1, 240}, f32);
    EXPECT_EQ(lent.get(), secondAddress);
    // The reused array keeps the 1.5 written earlier, so lent arrays are not cleared on reuse.
    EXPECT_EQ(lent->value(3), 1.5);
    EXPECT_EQ(cache.getArray({1, 240}, f32).get(), firstAddress);
    EXPECT_EQ(cache.count(kSignal), 0u);
    // Both arrays are lent out, so the stack is empty but its key is still registered.
    EXPECT_EQ(cache.keyCount(), 1u);  // the emptied key stays
}

TEST(MLArrayCacheTest, AnArrayIsNeverListedTwiceNorLentWhileHeld) {
    MLArrayCache cache;
    auto array = make({1, 240});
    cache.returnArray(array);
    cache.returnArray(array);
    // Returning the same array twice lists it only once.
    EXPECT_EQ(cache.count(kSignal), 1u);

    // The returner still holds it: the cache lends a different array.
    auto other = cache.getArray({1, 240}, f32);
    EXPECT_NE(other.get(), array.get());
    EXPECT_EQ(cache.count(kSignal), 1u);

    MLMultiArray* address = array.get();
    // After this the cache holds the only reference, so the array can be lent again.
    array.reset();
    EXPECT_EQ(cache.getArray({1, 240}, f32).get(), address);
}

TEST(MLArrayCacheTest, BudgetIsSharedOutOverKeys) {
    MLArrayCache single;
    for (int index = 0; index < 101; ++index) single.returnArray(make({1, 240}));
    // One key gets the whole budget, so the 101st return is dropped.
    EXPECT_EQ(single.count(kSignal), 100u);

    MLArrayCache four;
    for (std::int64_t key = 1; key <= 4; ++key) four.returnArray(make({1, key}));
    for (int index = 0; index < 30; ++index) four.returnArray(make({1, 1}));
    // Four keys share 100 as 25 each. Key `{1, 1}` gets 31 returns but keeps 25.
    EXPECT_EQ(four.count({{1, 1}, f32}), 25u);

    // A key emptied by borrowing still counts: two keys leave 50 for each.
    MLArrayCache emptied;
    emptied.returnArray(make({1, 1}));
    emptied.returnArray(make({1, 2}));
    // Borrowing empties the `{1, 1}` stack, but the key still counts, so `{1, 2}` is capped at 100
    // / 2 = 50.
    emptied.getArray({1, 1}, f32);
    for (int index = 0; index < 60; ++index) emptied.returnArray(make({1, 2}));
    EXPECT_EQ(emptied.count({{1, 2}, f32}), 50u);
    EXPECT_EQ(emptied.keyCount(), 2u);
}

TEST(MLArrayCacheTest, PrewarmCounts) {
    struct Case {
        std::size_t shapes;
        std::size_t each;
    };
    // Each shape gets 5 arrays while that fits the budget (20 × 5 = 100). 30 shapes get 100 / 30 =
    // 3 each, and 101 shapes get 0 each but are still registered as keys.
    for (const Case& test : std::vector<Case>{{1, 5}, {20, 5}, {30, 3}, {101, 0}}) {
        MLArrayCache cache;
        std::vector<MLArrayCache::PrewarmEntry> entries;
        for (std::size_t index = 0; index < test.shapes; ++index) {
            entries.push_back({{1, static_cast<std::int64_t>(index + 1)}, f32});
        }
        cache.prewarm(entries);
        EXPECT_EQ(cache.keyCount(), test.shapes);
        EXPECT_EQ(cache.count({{1, 1}, f32}), test.each) << test.shapes << " shapes";
    }
}

TEST(MLArrayCacheTest, PrewarmReplacesListsAndSkipsFailedEntries) {
    MLArrayCache cache;
    for (int index = 0; index < 8; ++index) cache.returnArray(make({1, 240}));
    // The eight returned arrays are replaced by 5 new ones. The `{-1, 3}` entry fails, is skipped
    // and adds no key.
    cache.prewarm({{{1, 240}, f32}, {{-1, 3}, f32}, {{1, 3}, f32}});
    EXPECT_EQ(cache.count(kSignal), 5u);
    EXPECT_EQ(cache.count({{1, 3}, f32}), 5u);
    EXPECT_EQ(cache.keyCount(), 2u);
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
}

TEST(MLArrayCacheTest, SharedCacheIsOneInstance) { EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache()); }
