#include "app/NotchCopy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quenly {

namespace {

// A thousand years: far beyond any recording, well inside an integer.
constexpr double longestElapsed = 1000.0 * 365 * 24 * 3600;

}  // namespace

std::string NotchCopy::elapsed(double seconds) {
    const double bounded = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, longestElapsed);
    const auto whole = static_cast<std::int64_t>(bounded);
    const std::int64_t rest = whole % 60;
    return std::to_string(whole / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

}  // namespace quenly
