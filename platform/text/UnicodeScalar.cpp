/*
 * Answers single-scalar Unicode questions by asking ICU: category tests go through one mask
 * helper, binary properties through u_hasBinaryProperty, and numeric questions through ICU's
 * numeric type and value. Only isNewline is a fixed list of code points. Every method is static
 * and keeps no state.
 */
#include "platform/text/UnicodeScalar.hpp"

#include <unicode/uchar.h>

#include <cmath>

namespace platform::text {
namespace {

// U_GET_GC_MASK gives a one-bit mask for the scalar's general category, so a mask ORed from
// several categories tests membership in any of them; a digit (Nd) tested against U_GC_L_MASK |
// U_GC_M_MASK gives false.
bool inCategories(char32_t scalar, uint32_t mask) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & mask) != 0;
}

}  // namespace

bool UnicodeScalar::isControlOrFormat(char32_t scalar) {
    return inCategories(scalar, U_GC_CC_MASK | U_GC_CF_MASK);
}

bool UnicodeScalar::isDecimalDigit(char32_t scalar) { return inCategories(scalar, U_GC_ND_MASK); }

bool UnicodeScalar::isLetter(char32_t scalar) { return inCategories(scalar, U_GC_L_MASK); }

bool UnicodeScalar::isLetterOrMark(char32_t scalar) { return inCategories(scalar, U_GC_L_MASK | U_GC_M_MASK); }

bool UnicodeScalar::isAlphanumeric(char32_t scalar) {
    return inCategories(scalar, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}

bool UnicodeScalar::isSpaceSeparator(char32_t scalar) { return inCategories(scalar, U_GC_ZS_MASK); }

bool UnicodeScalar::isMark(char32_t scalar) { return inCategories(scalar, U_GC_M_MASK); }

bool UnicodeScalar::isMathOrCurrencySymbol(char32_t scalar) {
    return inCategories(scalar, U_GC_SM_MASK | U_GC_SC_MASK);
}

bool UnicodeScalar::isWhiteSpace(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool UnicodeScalar::isLowercase(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_LOWERCASE);
}

bool UnicodeScalar::isUppercase(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UPPERCASE);
}

bool UnicodeScalar::isDiacritic(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DIACRITIC);
}

bool UnicodeScalar::hasNumericType(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<std::int64_t> UnicodeScalar::wholeNumberValue(char32_t scalar) {
    const double value = u_getNumericValue(static_cast<UChar32>(scalar));
    // A fraction such as ½ (0.5) fails because floor gives 0, and a scalar with no numeric value
    // gives U_NO_NUMERIC_VALUE; both yield nullopt, while Ⅻ yields 12.
    if (value == U_NO_NUMERIC_VALUE || value != std::floor(value)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool UnicodeScalar::isNewline(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

}  // namespace platform::text
