#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace tessaro {

// A number as the offline pipeline writes it in messages: the shortest text
// that reads back as the same value, with ".0" on integral values ("0.0",
// "2.5", "3200000000.0"), exponent form beyond 2^53 or below 1e-4 ("1e-05"),
// and "nan", "inf".
template <typename T>
std::string decimalText(T value) {
    char buffer[64];
    const T magnitude = std::fabs(value);
    const bool fixed = std::isfinite(value) && (magnitude == 0 || (magnitude >= T(1e-4) && magnitude < T(9007199254740992.0)));
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, written.ptr);
    if (fixed && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace tessaro
