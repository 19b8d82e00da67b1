#include "app/SoundFormatting.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quenly::SoundFormatting {
namespace {

// Far beyond any real length, and small enough for every integer conversion below.
constexpr double longestSeconds = 1e15;

double saneSeconds(double seconds) {
    return std::isfinite(seconds) ? std::clamp(seconds, 0.0, longestSeconds) : 0.0;
}

// std::round rounds halves away from zero.
std::int64_t roundedWhole(double value) { return static_cast<std::int64_t>(std::round(value)); }

std::string twoDigits(std::int64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::string minutes(double seconds) {
    return std::to_string(std::max<std::int64_t>(roundedWhole(saneSeconds(seconds) / 60.0), 1)) + " min";
}

std::string duration(double seconds) {
    const std::int64_t t = roundedWhole(saneSeconds(seconds));
    if (t > 599) return std::to_string(t / 60) + " min";
    return std::to_string(t / 60) + ":" + twoDigits(t % 60);
}

std::string downloading(double fraction) {
    // A huge fraction is capped before the integer conversion.
    const double percent = std::isfinite(fraction) ? std::clamp(fraction * 100, -longestSeconds, longestSeconds) : 0.0;
    return "Downloading " + std::to_string(static_cast<std::int64_t>(percent)) + "%";
}

}  // namespace quenly::SoundFormatting
