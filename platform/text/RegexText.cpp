/*
 * Converts text to UTF-16 and records, for every UTF-16 unit plus the end, the UTF-8 byte offset
 * where its scalar starts. This lets UTF-16 match ranges be given back as UTF-8 ranges. Grapheme
 * boundaries are answered from the UTF-16 form, with the iterator that `characterBreaks()`
 * returns.
 */
#include "platform/text/RegexText.hpp"
#include "platform/text/CharacterBreaks.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace platform::text {
namespace {

constexpr UChar32 replacementCharacter = 0xFFFD;

// The UTF-8 length of a scalar; U+FFFD stands for anything ill-formed.
std::size_t utf8Length(UChar32 scalar) { return scalar < 0 ? 3 : static_cast<std::size_t>(U8_LENGTH(scalar)); }

}  // namespace

// Offsets point into the bytes as given, so a U+FFFD maps to where its ill-formed sequence began.
// "éa" yields offsets [0,2,3], and a 4-byte scalar's two units both map to its start.
RegexText::RegexText(std::string_view utf8) {
    // UTF-16 never needs more units than UTF-8 has bytes.
    utf16_.reserve(utf8.size());
    utf8Offsets_.reserve(utf8.size() + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t index = 0; index < length;) {
        const auto start = static_cast<std::size_t>(index);
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) scalar = replacementCharacter;
        utf8Offsets_.push_back(start);
        if (U16_LENGTH(scalar) == 2) {
            utf16_.push_back(static_cast<char16_t>(U16_LEAD(scalar)));
            utf16_.push_back(static_cast<char16_t>(U16_TRAIL(scalar)));
            utf8Offsets_.push_back(start);
        } else {
            utf16_.push_back(static_cast<char16_t>(scalar));
        }
    }
    utf8Offsets_.push_back(utf8.size());
}

// Offsets count the UTF-8 this text would encode to: u"a😀" yields [0,1,1,5]. An unpaired surrogate
// is overwritten with U+FFFD, which is also one unit, so positions do not shift.
RegexText::RegexText(std::u16string_view utf16) : utf16_(utf16) {
    utf8Offsets_.reserve(utf16_.size() + 1);
    std::size_t byteOffset = 0;
    const auto length = static_cast<int32_t>(utf16_.size());
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 scalar = 0;
        U16_NEXT(utf16_.data(), index, length, scalar);
        if (U_IS_SURROGATE(scalar)) {
            scalar = replacementCharacter;
            utf16_[static_cast<std::size_t>(start)] = static_cast<char16_t>(replacementCharacter);
        }
        for (int32_t unit = start; unit < index; ++unit) utf8Offsets_.push_back(byteOffset);
        byteOffset += utf8Length(scalar);
    }
    utf8Offsets_.push_back(byteOffset);
}

bool RegexText::isGraphemeBoundary(std::size_t utf16Offset) const {
    // Offsets past the end are never boundaries.
    if (utf16Offset == 0 || utf16Offset >= utf16_.size()) return utf16Offset <= utf16_.size();
    // Two ASCII characters other than CR LF never join.
    const char16_t before = utf16_[utf16Offset - 1];
    const char16_t after = utf16_[utf16Offset];
    // This shortcut answers most offsets without opening ICU.
    if (before < 0x80 && after < 0x80) return !(before == u'\r' && after == u'\n');
    UErrorCode status = U_ZERO_ERROR;
    // Aliases `utf16_` without copying, so the text must outlive the iterator's use of it, which
    // ends before `utext_close`.
    UText* text = utext_openUChars(nullptr, utf16_.data(), static_cast<int64_t>(utf16_.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU cannot open the text for character breaks");
    auto& breaks = characterBreaks();
    breaks.setText(text, status);
    // A failed `setText` answers false.
    const bool boundary = U_SUCCESS(status) && breaks.isBoundary(static_cast<int32_t>(utf16Offset));
    utext_close(text);
    return boundary;
}

}  // namespace platform::text
