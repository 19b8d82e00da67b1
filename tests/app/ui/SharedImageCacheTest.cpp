/*
 * Checks that SharedImageCache::image runs the drawing function only when a key is missing, and
 * that it returns the shared image on later lookups. It also checks that the oldest entry is
 * dropped once capacity newer keys follow it. The cache is shared across tests, so keys carry a
 * "test/" prefix.
 */
#include "app/ui/SharedImageCache.hpp"

#include <gtest/gtest.h>

namespace quenly {
namespace {

// An 8x8 image of one colour, so that pixel(0,0) identifies which drawing produced it.
QImage filled(QRgb colour) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

TEST(SharedImageCacheTest, AKeyIsDrawnOnceAndSharedAndAnotherKeyIsAnotherImage) {
    int made = 0;
    const auto black = [&] {
        ++made;
        return filled(qRgba(0, 0, 0, 255));
    };
    const QImage first = SharedImageCache::image("test/shared", black);
    const QImage second = SharedImageCache::image("test/shared", black);
    EXPECT_EQ(made, 1);
    // Equal cacheKey values mean both results share one image's data rather than a second drawing.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    const QImage other = SharedImageCache::image("test/other", [] { return filled(qRgba(0, 0, 128, 255)); });
    EXPECT_EQ(other.pixel(0, 0), qRgba(0, 0, 128, 255));
    EXPECT_EQ(SharedImageCache::image("test/shared", black).pixel(0, 0), qRgba(0, 0, 0, 255));
}

TEST(SharedImageCacheTest, TheOldestIsDroppedOnceItHoldsItsCapacity) {
    int made = 0;
    const auto make = [&] {
        ++made;
        return filled(qRgba(0, 0, 0, 255));
    };
    SharedImageCache::image("test/oldest", make);
    // These capacity fillers come after "test/oldest", so the entries added here total capacity
    // plus one.
    for (int n = 0; n < SharedImageCache::capacity; ++n) {
        SharedImageCache::image(QStringLiteral("test/filler/%1").arg(n), make);
    }
    // The count is reset so that only redraws from here on are counted.
    made = 0;
    // The first filler is still cached because only the single oldest entry had to go.
    SharedImageCache::image("test/filler/0", make);
    EXPECT_EQ(made, 0);
    SharedImageCache::image("test/oldest", make);
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace quenly
