/*
 * Checks a vocabulary term for traits worth warning about: control or format characters,
 * diacritics, digits, and characters outside a small allowed set. Only control or format
 * characters change the text: whitespace grapheme clusters other than a plain space are then
 * removed. All checks read the original text, so the warnings describe the input, not the
 * sanitized result.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyTermSanitizer.hpp"

#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>

namespace tessaro {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

// Boundaries include both ends, so n clusters have n + 1 entries. Each cluster is judged by its
// first scalar, and a cluster that is exactly " " is always kept.
std::string withoutWhitespaceExceptSpace(std::string_view text) {
    const auto boundaries = UnicodeText::graphemeBoundaries(text);
    std::string out;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const auto cluster = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        const char32_t first = UnicodeText::scalars(cluster).front();
        const bool dropped = cluster != " " && (UnicodeScalar::isNewline(first) || UnicodeScalar::isWhiteSpace(first));
        if (!dropped) out += cluster;
    }
    return out;
}

// Letters, marks, space separators, tab, hyphen and apostrophe are allowed. A digit therefore
// raises both "contains numbers" and "contains unusual characters".
bool isAllowed(char32_t scalar) {
    return UnicodeScalar::isLetterOrMark(scalar) || UnicodeScalar::isSpaceSeparator(scalar) || scalar == U'\t' ||
           scalar == U'-' || scalar == U'\'';
}

}  // namespace

VocabularyTermSanitizer::Result VocabularyTermSanitizer::sanitize(std::string_view text) {
    Result result{std::string(text), {}};
    const auto scalars = UnicodeText::scalars(text);
    const auto any = [&scalars](auto predicate) { return std::any_of(scalars.begin(), scalars.end(), predicate); };
    if (any(UnicodeScalar::isControlOrFormat)) {
        result.warnings.emplace_back("contains control characters");
        result.sanitized = withoutWhitespaceExceptSpace(text);
    }
    if (UnicodeText::hasDiacritics(text)) {
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    }
    if (any(UnicodeScalar::isDecimalDigit)) result.warnings.emplace_back("contains numbers");
    if (!std::all_of(scalars.begin(), scalars.end(), isAllowed)) {
        result.warnings.emplace_back("contains unusual characters");
    }
    return result;
}

}  // namespace tessaro
