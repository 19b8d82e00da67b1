#include "app/OverlayTimestamp.hpp"

#include <cmath>
#include <cstdio>

namespace quenly {

std::string OverlayTimestamp::text(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Room for the largest double printed in full.
    char text[400];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace quenly
