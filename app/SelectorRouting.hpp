#pragma once

#include <algorithm>
#include <optional>
#include <vector>

namespace quenly {

// Arrow-key movement through a list: clamped at its ends, never wrapping.
struct SelectorRouting {
    // The element `offset` places after the first occurrence of `element` (before it for a
    // negative offset), clamped to the list; nothing when the element is absent or the move
    // would stay in place.
    template <typename Element, typename List>
    static std::optional<Element> destination(const Element& element, long offset, const List& list) {
        const auto found = std::find(std::begin(list), std::end(list), element);
        if (found == std::end(list)) return std::nullopt;
        const long index = static_cast<long>(std::distance(std::begin(list), found));
        const long last = static_cast<long>(std::size(list)) - 1;
        const long target = std::clamp(index + offset, 0L, last);
        if (target == index) return std::nullopt;
        return *std::next(std::begin(list), target);
    }
};

}  // namespace quenly
