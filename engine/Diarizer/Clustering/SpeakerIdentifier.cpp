/*
 * Recognises speaker identifiers that are plain signed base-10 integers. The characters are
 * validated by hand, and std::from_chars then converts the text and detects values outside the
 * int64 range.
 */
#include "engine/Diarizer/Clustering/SpeakerIdentifier.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace tessaro {

std::optional<std::int64_t> numericSpeakerId(std::string_view id) {
    const bool negative = !id.empty() && id.front() == '-';
    // from_chars rejects a leading "+", so "+42" is checked and parsed as "42"; a lone sign leaves
    // no digits and is refused.
    const std::string_view digits = !id.empty() && (negative || id.front() == '+') ? id.substr(1) : id;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
    // The sign stays attached so that the most negative value still parses.
    const std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value beyond the int64 range, such as 20 nines, yields result_out_of_range and is refused.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tessaro
