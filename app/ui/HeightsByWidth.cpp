/*
 * Searches the remembered pairs linearly by width and measures only on a miss.
 */
#include "app/ui/HeightsByWidth.hpp"

#include <algorithm>

namespace quenly {

int HeightsByWidth::heightFor(int width, const std::function<int(int)>& measure) {
    const auto known =
        std::find_if(heights_.cbegin(), heights_.cend(), [width](const auto& entry) { return entry.first == width; });
    if (known != heights_.cend()) return known->second;
    // At 8 entries the whole list is cleared, so a ninth width starts a fresh list of one.
    if (heights_.size() == remembered) heights_.clear();
    const int height = measure(width);
    heights_.emplace_back(width, height);
    return height;
}

}  // namespace quenly
