/*
 * Splits UTF-8 into word tokens with ICU's English word break iterator. The text is converted once
 * to UTF-16 with a byte offset for each unit, so every word boundary maps straight back to a slice
 * of the caller's bytes, and each token's scalars are grouped by a character break iterator. Both
 * iterators are made afresh on every call.
 */
#include "platform/text/WordTokenizer.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace platform::text {
namespace {

// Throws runtime_error when ICU cannot build the iterator, so callers never receive null.
std::unique_ptr<icu::BreakIterator> makeIterator(bool words) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale english("en");
    std::unique_ptr<icu::BreakIterator> iterator(words ? icu::BreakIterator::createWordInstance(english, status)
                                                       : icu::BreakIterator::createCharacterInstance(english, status));
    if (U_FAILURE(status) || !iterator) throw std::runtime_error("ICU break iterator unavailable");
    return iterator;
}

// Scalars of a UTF-16 slice, grouped into grapheme clusters.
std::vector<std::u32string> graphemeClusters(const icu::UnicodeString& token, icu::BreakIterator& characters) {
    std::vector<std::u32string> clusters;
    characters.setText(token);
    for (int32_t start = characters.first(), end = characters.next(); end != icu::BreakIterator::DONE;
         start = end, end = characters.next()) {
        std::u32string cluster;
        // char32At reads a surrogate pair as one scalar and U16_LENGTH steps over both units.
        for (int32_t i = start; i < end;) {
            const UChar32 scalar = token.char32At(i);
            cluster.push_back(static_cast<char32_t>(scalar));
            i += U16_LENGTH(scalar);
        }
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

// The text as UTF-16 together with the byte offset in the UTF-8 text of every UTF-16 unit
// (and of the end), built in one pass so that the two always agree.
struct Utf16Text {
    icu::UnicodeString text;
    std::vector<std::size_t> byteOffsets;
};

Utf16Text toUtf16(std::string_view utf8) {
    Utf16Text result;
    result.byteOffsets.reserve(utf8.size() + 1);
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        const auto start = static_cast<std::size_t>(i);
        UChar32 scalar = 0;
        U8_NEXT(utf8.data(), i, length, scalar);
        if (scalar < 0) scalar = 0xFFFD;  // a malformed sequence
        result.text.append(scalar);
        // One copy of the start byte per UTF-16 unit: é then U+1F600 give offsets 0, 2, 2 and the
        // pushed end 6.
        result.byteOffsets.insert(result.byteOffsets.end(), U16_LENGTH(scalar), start);
    }
    result.byteOffsets.push_back(utf8.size());
    return result;
}

}  // namespace

std::vector<WordTokenizer::Token> WordTokenizer::tokens(std::string_view text) {
    std::vector<Token> result;
    if (text.empty()) return result;
    const auto [unicode, byteOffsets] = toUtf16(text);
    auto words = makeIterator(true);
    auto characters = makeIterator(false);
    words->setText(unicode);
    for (int32_t start = words->first(), end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
        const int32_t status = words->getRuleStatus();
        // Segments whose rule status falls in the none range are spaces and punctuation runs, and
        // are skipped.
        if (status >= UBRK_WORD_NONE && status < UBRK_WORD_NONE_LIMIT) continue;
        const icu::UnicodeString token(unicode, start, end - start);
        // Through the table, a malformed sequence read as U+FFFD still slices to its original
        // bytes.
        const std::size_t from = byteOffsets[static_cast<std::size_t>(start)];
        const std::size_t to = byteOffsets[static_cast<std::size_t>(end)];
        result.push_back(Token{text.substr(from, to - from), graphemeClusters(token, *characters)});
    }
    return result;
}

}  // namespace platform::text
