#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tessaro {

// A number as the offline pipeline writes it in messages: the shortest text
// that reads back as the same value, with ".0" on integral values ("0.0",
// "2.5", "3200000000.0"), exponent form from 2^53 (2^24 for float) or below
// 1e-4 ("1e-05"), and "nan", "inf".
template <typename T>
std::string decimalText(T value) {
    char buffer[64];
    const T magnitude = std::fabs(value);
    // 2^(mantissa bits): from there on not every integer is representable.
    const T integralLimit = T(2) / std::numeric_limits<T>::epsilon();
    const bool fixed = std::isfinite(value) && (magnitude == 0 || (magnitude >= T(1e-4) && magnitude < integralLimit));
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, written.ptr);
    if (fixed && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace tessaro
