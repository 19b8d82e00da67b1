/*
 * Keeps one process-wide list of blurred images in the order they were made, found by key and
 * radius with a linear search.
 */
#include "app/ui/BlurredImageCache.hpp"

#include "platform/ui/ImageBlur.hpp"

#include <algorithm>
#include <deque>
#include <utility>

namespace quenly {
namespace {

struct Entry {
    QString key;
    double radius;
    QImage image;
};

std::deque<Entry>& entries() {
    static std::deque<Entry> kept;
    return kept;
}

}  // namespace

QImage BlurredImageCache::blurred(const QString& key, double radius, const std::function<QImage()>& make) {
    auto& kept = entries();
    const auto found =
        std::find_if(kept.begin(), kept.end(), [&](const Entry& entry) { return entry.radius == radius && entry.key == key; });
    if (found != kept.end()) return found->image;
    // When the list is full, the oldest entry made is dropped. A hit does not move an entry, so
    // eviction goes by age of creation, not of use.
    if (kept.size() == capacity) kept.pop_front();
    kept.push_back({key, radius, platform::ui::ImageBlur::blurred(make(), radius)});
    return kept.back().image;
}

}  // namespace quenly
