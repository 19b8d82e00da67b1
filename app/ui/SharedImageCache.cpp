/*
 * Holds made images in one function-local static deque in the order they were made; a lookup scans
 * it linearly and a hit does not reorder it.
 */
#include "app/ui/SharedImageCache.hpp"

#include <algorithm>
#include <deque>
#include <utility>

namespace quenly {
namespace {

std::deque<std::pair<QString, QImage>>& kept() {
    static std::deque<std::pair<QString, QImage>> images;
    return images;
}

}  // namespace

QImage SharedImageCache::image(const QString& key, const std::function<QImage()>& make) {
    auto& images = kept();
    const auto found = std::find_if(images.begin(), images.end(), [&](const auto& entry) { return entry.first == key; });
    if (found != images.end()) return found->second;
    // Full at 32: the oldest made goes first.
    if (images.size() == capacity) images.pop_front();
    images.emplace_back(key, make());
    return images.back().second;
}

}  // namespace quenly
