/*
 * Checks the helpers that build and read back the streaming encoder's cache tensors.
 * createInitialCaches turns three shapes into zero-filled channel and time caches in float32 and a
 * length cache in int32. Both it and createZeroArray reject negative dimensions, and
 * extractCachesFromOutput picks the caches out of a model's output by feature name.
 */
#include "engine/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::EncoderCacheManager;

namespace {

template <class T>
bool allZero(const MLMultiArray& array) {
    // A value-initialized T is zero for both the float and the int32 arrays checked.
    const auto values = array.storage<T>();
    return std::all_of(values.begin(), values.end(), [](T value) { return value == T{}; });
}

TEST(EncoderCacheManagerTest, InitialCachesAreZeroWithTheirTypes) {
    const auto caches = EncoderCacheManager::createInitialCaches({{1, 24, 70, 1024}, {1, 24, 1024, 8}, {1}});
    EXPECT_EQ(caches.channel->shape(), (platform::ml::MLShape{1, 24, 70, 1024}));
    EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.time->shape(), (platform::ml::MLShape{1, 24, 1024, 8}));
    EXPECT_EQ(caches.time->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.len->shape(), (platform::ml::MLShape{1}));
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
    EXPECT_TRUE(allZero<float>(*caches.channel));
    EXPECT_TRUE(allZero<float>(*caches.time));
    EXPECT_TRUE(allZero<std::int32_t>(*caches.len));
}

TEST(EncoderCacheManagerTest, AnInvalidShapeThrows) {
    // A negative dimension throws, whether it stands alone or sits in one of the three cache
    // shapes.
    EXPECT_ANY_THROW(EncoderCacheManager::createZeroArray({1, -2}, MLMultiArrayDataType::float32));
    EXPECT_ANY_THROW(EncoderCacheManager::createInitialCaches({{1, 2}, {0, -1}, {1}}));
}

TEST(EncoderCacheManagerTest, CachesAreReadBackByNameWhenTheyAreArrays) {
    const auto channel = MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32);
    const MLDictionaryFeatureProvider output(
        {{"channel", MLFeatureValue(channel)}, {"time", MLFeatureValue(std::int64_t{3})}});
    const auto caches = EncoderCacheManager::extractCachesFromOutput(output, "channel", "time", "len");
    EXPECT_EQ(caches.channel, channel);
    EXPECT_EQ(caches.time, nullptr);
    EXPECT_EQ(caches.len, nullptr);
}

}  // namespace
