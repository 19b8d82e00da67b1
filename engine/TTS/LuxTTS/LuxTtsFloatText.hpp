#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace tessaro {

// The shortest decimal form of the float, with ".0" for whole values ("0.0",
// "-1.5", "nan"), as LuxTTS messages print speeds.
inline std::string luxTtsFloatText(float value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::string result(text, std::to_chars(text, text + sizeof text, value).ptr);
    if (result.find_first_of(".ei") == std::string::npos) result += ".0";
    return result;
}

}  // namespace tessaro
