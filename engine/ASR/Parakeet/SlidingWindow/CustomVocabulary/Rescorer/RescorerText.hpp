#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::rescorer_text {

// User-perceived characters in `text`.
std::size_t characterCount(std::string_view text);
// printf "%.2f" and "%.4f".
std::string twoDecimals(double value);
std::string fourDecimals(double value);
// Shortest decimal that reads back as the same value, never in exponent form ("3.0", "0.5").
std::string plainDecimal(double value);
std::string plainDecimal(float value);
// The user's words stay out of the log: only their length is written.
std::string lengthOnly(std::string_view text);
std::string joined(const std::vector<std::string>& words, std::size_t first, std::size_t count);

}  // namespace tessaro::rescorer_text
