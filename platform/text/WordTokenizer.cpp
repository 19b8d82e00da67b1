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
        for (int32_t i = start; i < end;) {
            const UChar32 scalar = token.char32At(i);
            cluster.push_back(static_cast<char32_t>(scalar));
            i += U16_LENGTH(scalar);
        }
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

// Maps UTF-16 offsets of the converted text back to byte offsets of the original.
std::vector<std::size_t> utf8OffsetsOfUtf16(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 scalar = 0;
        U8_NEXT(text.data(), i, length, scalar);
        offsets.push_back(static_cast<std::size_t>(start));
        if (scalar > 0xFFFF) offsets.push_back(static_cast<std::size_t>(start));
    }
    offsets.push_back(text.size());
    return offsets;
}

}  // namespace

std::vector<WordTokenizer::Token> WordTokenizer::tokens(std::string_view text) {
    std::vector<Token> result;
    if (text.empty()) return result;
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const auto byteOffsets = utf8OffsetsOfUtf16(text);
    auto words = makeIterator(true);
    auto characters = makeIterator(false);
    words->setText(unicode);
    for (int32_t start = words->first(), end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
        const int32_t status = words->getRuleStatus();
        if (status >= UBRK_WORD_NONE && status < UBRK_WORD_NONE_LIMIT) continue;
        const icu::UnicodeString token(unicode, start, end - start);
        const std::size_t from = byteOffsets[static_cast<std::size_t>(start)];
        const std::size_t to = byteOffsets[static_cast<std::size_t>(end)];
        result.push_back(Token{text.substr(from, to - from), graphemeClusters(token, *characters)});
    }
    return result;
}

}  // namespace platform::text
