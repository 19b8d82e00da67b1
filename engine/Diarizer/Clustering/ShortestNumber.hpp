#pragma once

#include <charconv>
#include <string>

namespace tessaro {

// The shortest text that reads back as the same value ("0.5", "4", "inf"),
// the form the speaker database writes numbers in its log lines.
template <typename T>
std::string shortestNumber(T value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

}  // namespace tessaro
