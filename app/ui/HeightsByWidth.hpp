#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace quenly {

// A wrapping text's heights by the widths a layout asked about, measured once each until
// forgotten: nested layouts ask the same few widths many times over, and each measure lays
// the whole text out. Keeps a handful; a full set starts again.
class HeightsByWidth {
public:
    static constexpr std::size_t remembered = 8;

    int heightFor(int width, const std::function<int(int)>& measure);
    void forget() { heights_.clear(); }

private:
    std::vector<std::pair<int, int>> heights_;
};

}  // namespace quenly
