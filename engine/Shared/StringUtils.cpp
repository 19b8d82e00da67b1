/*
 * Splits both strings into grapheme clusters with the platform's Unicode support and runs the
 * generic edit distance on the cluster lists, so a multi-code-point character counts as one edit.
 */
#include "engine/Shared/StringUtils.hpp"

#include "platform/text/UnicodeText.hpp"

#include <string>

namespace tessaro {

std::int64_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    using platform::text::UnicodeText;
    const auto first = UnicodeText::graphemeClusters(a);
    const auto second = UnicodeText::graphemeClusters(b);
    return levenshteinDistance(std::span<const std::string>(first), std::span<const std::string>(second));
}

}  // namespace tessaro
