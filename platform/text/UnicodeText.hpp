#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Unicode services over UTF-8 text. Invalid UTF-8 never fails: each
// ill-formed sequence reads as U+FFFD.
class UnicodeText {
public:
    // The Unicode scalars of the text.
    static std::u32string scalars(std::string_view utf8);

    // User-perceived characters (extended grapheme clusters), each in canonical
    // composed form so that canonically equivalent clusters compare equal.
    static std::vector<std::string> graphemeClusters(std::string_view utf8);

    // The first user-perceived character as it stands in the text (not
    // normalised); empty for an empty text.
    static std::string_view firstGraphemeCluster(std::string_view utf8);

    // Canonical composition (NFC).
    static std::string normalizeNfc(std::string_view utf8);
    // Compatibility composition (NFKC).
    static std::string normalizeNfkc(std::string_view utf8);
    // Canonical decomposition (NFD).
    static std::string normalizeNfd(std::string_view utf8);
    // Compatibility decomposition (NFKD).
    static std::string normalizeNfkd(std::string_view utf8);

    // Space separators (general category Zs) and the tab; line breaks are not.
    static bool isHorizontalWhitespace(char32_t scalar);
    static std::string_view trimHorizontalWhitespace(std::string_view utf8);
    // The text without the leading and trailing scalars that `shouldTrim` picks.
    static std::string_view trim(std::string_view utf8, bool (*shouldTrim)(char32_t));

    // Well-formed UTF-8: no overlong forms, surrogates, truncated sequences or
    // scalars beyond U+10FFFF.
    static bool isValidUtf8(std::string_view bytes);
    // The bytes with each ill-formed sequence replaced by U+FFFD.
    static std::string repairedUtf8(std::string_view bytes);
    // White space and line breaks: general categories Zs, Zl and Zp, U+0009
    // to U+000D and U+0085.
    static bool isWhitespaceOrNewline(char32_t scalar);
    static std::string_view trimWhitespaceAndNewlines(std::string_view utf8);

    // General categories P* and S*, and the Alphabetic property.
    static bool isPunctuation(char32_t scalar);
    static bool isSymbol(char32_t scalar);
    static bool isAlphabetic(char32_t scalar);

    // Full Unicode lower-case mapping, independent of the user's locale.
    static std::string lowercased(std::string_view utf8);
    static void appendUtf8(std::string& out, char32_t scalar);
    // Full upper-case mapping (one character may become several).
    static std::string uppercased(std::string_view utf8);

    // Byte offsets of the user-perceived character boundaries, from 0 to the
    // text's size; ill-formed bytes never split a boundary off the caller's bytes.
    static std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);
    // Whether removing diacritics (locale-independent folding) changes the text.
    static bool hasDiacritics(std::string_view utf8);
};

}  // namespace platform::text
