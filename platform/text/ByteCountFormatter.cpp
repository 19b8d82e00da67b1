#include "platform/text/ByteCountFormatter.hpp"

#include <array>
#include <cmath>
#include <charconv>

namespace platform::text {

std::string ByteCountFormatter::fileCount(std::int64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes > -1000 && bytes < 1000) return std::to_string(bytes) + " bytes";
    static constexpr std::array<const char*, 6> units{"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // A value that would round up to 1000.0 moves to the next unit instead.
    while (std::abs(value) >= 999.95 && unit + 1 < units.size()) {
        value /= 1000.0;
        ++unit;
    }
    // to_chars, unlike printf, ignores the process locale's decimal separator.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1).ptr;
    return std::string(digits, end) + " " + units[unit];
}

}  // namespace platform::text
