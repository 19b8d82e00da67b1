#pragma once

#include <cstdint>
#include <optional>

namespace platform::text {

// Unicode properties of single scalars.
class UnicodeScalar {
public:
    static bool isControlOrFormat(char32_t scalar);  // Cc, Cf
    static bool isDecimalDigit(char32_t scalar);     // Nd
    static bool isLetter(char32_t scalar);           // L*
    static bool isLetterOrMark(char32_t scalar);     // L*, M*
    static bool isAlphanumeric(char32_t scalar);     // L*, M*, N*
    static bool isSpaceSeparator(char32_t scalar);   // Zs
    static bool isMark(char32_t scalar);             // Mn, Mc, Me
    static bool isMathOrCurrencySymbol(char32_t scalar);  // Sm, Sc
    static bool isWhiteSpace(char32_t scalar);       // the White_Space property
    static bool isLowercase(char32_t scalar);        // the Lowercase property
    static bool isUppercase(char32_t scalar);        // the Uppercase property
    static bool hasNumericType(char32_t scalar);
    // The numeric value when it is a whole number (the digit of any script, 五, Ⅻ).
    static std::optional<std::int64_t> wholeNumberValue(char32_t scalar);
    static bool isDiacritic(char32_t scalar);        // the Diacritic property
    // U+000A to U+000D, U+0085, U+2028 and U+2029.
    static bool isNewline(char32_t scalar);
};

}  // namespace platform::text
