#pragma once

#include <optional>
#include <string_view>

namespace platform::text {

// Number reading that does not depend on the process locale.
class CLocaleNumber {
public:
    // The whole text as the C library reads a float in the "C" locale
    // (decimal, hexadecimal, "inf", "nan"); nothing for an empty text, a
    // leading blank or characters left over.
    static std::optional<float> parseFloat(std::string_view text);
};

}  // namespace platform::text
