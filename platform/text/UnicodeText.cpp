/*
 * Wraps ICU's normalisers, case mappings, character properties and grapheme break iterator behind
 * static calls on UTF-8. Decoding goes through nextScalar, which turns each ill-formed sequence
 * into U+FFFD, so trimming, scalar listing and repair all read bad bytes the same way. Grapheme
 * methods borrow the iterator from characterBreaks() and rebind it with setText on each call.
 * graphemeBoundaries walks valid UTF-8 in place and otherwise falls back to a decoded copy with a
 * byte-offset table. Returned string_views point into the caller's bytes and live only as long as
 * they do.
 */
#include "platform/text/UnicodeText.hpp"
#include "platform/text/CharacterBreaks.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace platform::text {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes the scalar at `offset` and advances it; ill-formed input yields U+FFFD.
char32_t nextScalar(std::string_view utf8, std::size_t& offset) {
    // U8_NEXT moves index past the sequence, or past at least one byte of an ill-formed one, so
    // callers' loops always advance; a negative scalar marks the error.
    int32_t index = static_cast<int32_t>(offset);
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), index, static_cast<int32_t>(utf8.size()), scalar);
    offset = static_cast<std::size_t>(index);
    return scalar < 0 ? replacementCharacter : static_cast<char32_t>(scalar);
}

// ICU hands back a shared instance that is not freed here; a missing one is thrown as
// runtime_error rather than returned as null.
const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !normalizer) throw std::runtime_error("ICU NFC normaliser unavailable");
    return *normalizer;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

const icu::Normalizer2& nfkc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || !normalizer) throw std::runtime_error("ICU NFKC normaliser unavailable");
    return *normalizer;
}

const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !normalizer) throw std::runtime_error("ICU NFD normaliser unavailable");
    return *normalizer;
}

const icu::Normalizer2& nfkd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || !normalizer) throw std::runtime_error("ICU NFKD normaliser unavailable");
    return *normalizer;
}

// On a normalisation error the input is converted unchanged instead of failing.
std::string normalized(const icu::UnicodeString& text, const icu::Normalizer2& normalizer = nfc()) {
    UErrorCode status = U_ZERO_ERROR;
    const auto composed = normalizer.normalize(text, status);
    return U_FAILURE(status) ? toUtf8(text) : toUtf8(composed);
}

icu::UnicodeString fromUtf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

// The text without the leading and trailing scalars that `trim` names.
std::string_view trimmed(std::string_view utf8, bool (*trim)(char32_t)) {
    // begin and end hold the byte bounds of the first and last kept scalars: for two spaces, ab,
    // one space, with spaces trimmed, begin is 2 and end 4, giving ab; empty or fully trimmed text
    // gives an empty view.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seenContent = false;
    for (std::size_t offset = 0; offset < utf8.size();) {
        const std::size_t start = offset;
        const char32_t scalar = nextScalar(utf8, offset);
        if (trim(scalar)) continue;
        if (!seenContent) begin = start;
        seenContent = true;
        end = offset;
    }
    return seenContent ? utf8.substr(begin, end - begin) : std::string_view{};
}

// Well-formed text of scalars below U+0300 is already in NFC: none of them
// combines with what precedes it. Saves ICU a round trip for most Latin text.
bool isComposedBelowCombiningMarks(std::string_view utf8) {
    for (std::size_t offset = 0; offset < utf8.size(); ++offset) {
        const auto lead = static_cast<unsigned char>(utf8[offset]);
        if (lead < 0x80) continue;
        // U+0080 to U+02FF are the two-byte sequences led by C2 to CB.
        if (lead < 0xC2 || lead > 0xCB || offset + 1 == utf8.size()) return false;
        // The single continuation byte must have the form 10xxxxxx, or the text is not
        // well-formed.
        if ((static_cast<unsigned char>(utf8[++offset]) & 0xC0) != 0x80) return false;
    }
    return true;
}

// Boundaries of text decoded scalar by scalar (ill-formed bytes as U+FFFD),
// mapped back to the byte where each scalar starts.
std::vector<std::size_t> boundariesOfDecodedUnits(std::string_view utf8) {
    std::vector<std::size_t> boundaries{0};
    icu::UnicodeString text;
    std::vector<std::size_t> byteOffsetOfUnit;
    for (std::size_t offset = 0; offset < utf8.size();) {
        const std::size_t start = offset;
        const char32_t scalar = nextScalar(utf8, offset);
        text.append(static_cast<UChar32>(scalar));
        // resize fills the one or two UTF-16 units just added with the scalar's starting byte: for
        // a, FF, b the units map to bytes 0, 1, 2, and the pushed end maps unit 3 to byte 3.
        byteOffsetOfUnit.resize(static_cast<std::size_t>(text.length()), start);
    }
    byteOffsetOfUnit.push_back(utf8.size());
    auto& breaks = characterBreaks();
    breaks.setText(text);
    breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; end = breaks.next()) {
        boundaries.push_back(byteOffsetOfUnit[static_cast<std::size_t>(end)]);
    }
    return boundaries;
}

}  // namespace

std::u32string UnicodeText::scalars(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t offset = 0; offset < utf8.size();) out.push_back(nextScalar(utf8, offset));
    return out;
}

std::vector<std::string> UnicodeText::graphemeClusters(std::string_view utf8) {
    std::vector<std::string> clusters;
    if (utf8.empty()) return clusters;
    const auto text = fromUtf8(utf8);
    auto& breaks = characterBreaks();
    breaks.setText(text);
    for (int32_t start = breaks.first(), end = breaks.next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks.next()) {
        // NFC here makes e plus U+0301 and the precomposed é come out as the same string.
        clusters.push_back(normalized(text.tempSubStringBetween(start, end)));
    }
    return clusters;
}

std::string_view UnicodeText::firstGraphemeCluster(std::string_view utf8) {
    if (utf8.empty()) return utf8;
    const auto text = fromUtf8(utf8);
    auto& breaks = characterBreaks();
    breaks.setText(text);
    breaks.first();
    const int32_t end = breaks.next();
    // Map the UTF-16 boundary back to a byte offset by walking the scalars.
    std::size_t offset = 0;
    // Each decoded scalar adds its UTF-16 length until the break is reached: a thumbs-up with a
    // skin-tone modifier ends at unit 4, after two four-byte scalars, so offset becomes 8.
    for (int32_t units = 0; units < end && offset < utf8.size();) {
        units += U16_LENGTH(nextScalar(utf8, offset));
    }
    return utf8.substr(0, offset);
}

std::string UnicodeText::normalizeNfc(std::string_view utf8) {
    // The fast path returns a copy of the input and skips the UTF-16 round trip.
    return isComposedBelowCombiningMarks(utf8) ? std::string(utf8) : normalized(fromUtf8(utf8));
}

std::string UnicodeText::normalizeNfkc(std::string_view utf8) { return normalized(fromUtf8(utf8), nfkc()); }

std::string UnicodeText::normalizeNfd(std::string_view utf8) { return normalized(fromUtf8(utf8), nfd()); }

std::string UnicodeText::normalizeNfkd(std::string_view utf8) { return normalized(fromUtf8(utf8), nfkd()); }

bool UnicodeText::isHorizontalWhitespace(char32_t scalar) {
    // The no-break space U+00A0 is Zs and counts; line feed is Cc and does not.
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

std::string_view UnicodeText::trimHorizontalWhitespace(std::string_view utf8) {
    return trimmed(utf8, &isHorizontalWhitespace);
}

std::string_view UnicodeText::trim(std::string_view utf8, bool (*shouldTrim)(char32_t)) {
    return trimmed(utf8, shouldTrim);
}

std::string UnicodeText::repairedUtf8(std::string_view bytes) {
    // Valid input is copied as is; otherwise each ill-formed sequence is decoded to U+FFFD and
    // re-encoded.
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    for (std::size_t offset = 0; offset < bytes.size();) appendUtf8(out, nextScalar(bytes, offset));
    return out;
}

bool UnicodeText::isValidUtf8(std::string_view bytes) {
    // Empty input is valid; the first negative scalar from U8_NEXT ends the scan with false.
    for (std::size_t offset = 0; offset < bytes.size();) {
        int32_t index = static_cast<int32_t>(offset);
        UChar32 scalar = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), index, static_cast<int32_t>(bytes.size()), scalar);
        if (scalar < 0) return false;
        offset = static_cast<std::size_t>(index);
    }
    return true;
}

bool UnicodeText::isWhitespaceOrNewline(char32_t scalar) {
    // U+0009 to U+000D and U+0085 are in category Cc, so the category test below would miss them.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view UnicodeText::trimWhitespaceAndNewlines(std::string_view utf8) {
    return trimmed(utf8, &isWhitespaceOrNewline);
}

bool UnicodeText::isPunctuation(char32_t scalar) { return u_ispunct(static_cast<UChar32>(scalar)); }

bool UnicodeText::isSymbol(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_S_MASK) != 0;
}

bool UnicodeText::isAlphabetic(char32_t scalar) { return u_isUAlphabetic(static_cast<UChar32>(scalar)); }

std::string UnicodeText::lowercased(std::string_view utf8) {
    auto text = fromUtf8(utf8);
    // The root locale keeps locale-specific rules, such as Turkish dotted and dotless i, out of
    // the mapping.
    return toUtf8(text.toLower(icu::Locale::getRoot()));
}

void UnicodeText::appendUtf8(std::string& out, char32_t scalar) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool failed = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(scalar), failed);
    // A value U8_APPEND rejects, such as one beyond U+10FFFF, appends nothing.
    if (failed) return;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::string UnicodeText::uppercased(std::string_view utf8) {
    auto text = fromUtf8(utf8);
    return toUtf8(text.toUpper(icu::Locale::getRoot()));
}

std::vector<std::size_t> UnicodeText::graphemeBoundaries(std::string_view utf8) {
    if (utf8.empty()) return {0};
    // Break positions are int32_t, so texts longer than INT32_MAX bytes and ill-formed texts take
    // the decoded path, whose table keeps offsets on the caller's bytes.
    if (utf8.size() > INT32_MAX || !isValidUtf8(utf8)) return boundariesOfDecodedUnits(utf8);
    // ICU walks the UTF-8 in place and answers byte offsets: no UTF-16 copy and
    // no offset table, which cost more than the segmentation on long texts.
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    auto& breaks = characterBreaks();
    breaks.setText(&text, status);
    utext_close(&text);
    // A failure to open or bind the UTF-8 also takes the decoded path.
    if (U_FAILURE(status)) return boundariesOfDecodedUnits(utf8);
    std::vector<std::size_t> boundaries;
    // A boundary can sit at each byte and at the end, so size plus one is the most there can be.
    boundaries.reserve(utf8.size() + 1);
    for (int32_t end = breaks.first(); end != icu::BreakIterator::DONE; end = breaks.next()) {
        boundaries.push_back(static_cast<std::size_t>(end));
    }
    return boundaries;
}

bool UnicodeText::hasDiacritics(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const auto decomposed = nfd().normalize(fromUtf8(utf8), status);
    if (U_FAILURE(status)) return false;
    // NFD splits é into e and U+0301, a non-spacing mark, so the loop finds it; spacing marks (Mc)
    // are not counted, and empty text or a normalisation error gives false.
    for (int32_t index = 0; index < decomposed.length(); index = decomposed.moveIndex32(index, 1)) {
        if (u_charType(decomposed.char32At(index)) == U_NON_SPACING_MARK) return true;
    }
    return false;
}

}  // namespace platform::text
