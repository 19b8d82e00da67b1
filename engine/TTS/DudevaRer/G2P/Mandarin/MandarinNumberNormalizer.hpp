#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Rewrites the Arabic-digit numbers of Mandarin text as Chinese numerals: dates,
// clock times, money, percentages, fractions, decimals and integers, by an
// ordered list of rules over the whole text.
namespace tessaro::MandarinNumberNormalizer {

// The capture-group texts of one match: the whole match, then each group ("" when it took no part).
using Captures = std::vector<std::string_view>;
using Transform = std::function<std::string(const Captures&)>;

// Never fails; ill-formed UTF-8 reads as U+FFFD and text without digits comes back unchanged.
std::string normalize(std::string_view text);

std::string cardinal(std::int64_t value);
// Digits with at most one ".": 3.50 → 三点五.
std::string decimal(std::string_view text);
// Digit by digit: 2024 → 二零二四; "-" reads 负, "." reads 点, anything else is dropped.
std::string digitString(std::string_view text);
// A signed 64-bit decimal integer as numerals; any other text unchanged.
std::string intToHanzi(std::string_view text);
// One group of four digits, 0 to 9999.
std::string fourDigitChunk(std::int64_t value, bool isHighest);
// One rule over a text; a pattern that does not compile ends the process.
std::string apply(std::string_view pattern, const Transform& transform, std::string_view text);

}  // namespace tessaro::MandarinNumberNormalizer
