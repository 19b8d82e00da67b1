/*
 * Normalises text for the Chatterbox tokenizers: it repairs the UTF-8, upper-cases a lower-case
 * first grapheme, collapses white space, applies the caller's replacements in order and ends the
 * text with a full stop unless it already ends with one of the caller's sentence ends. Each step
 * builds a new string and passes it to the next.
 */
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTextCleanup.hpp"

#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cstddef>

namespace tessaro {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

namespace {

std::string capitalisedFirst(const std::string& text) {
    const std::string_view first = UnicodeText::firstGraphemeCluster(text);
    const std::u32string scalars = UnicodeText::scalars(first);
    // Only the first grapheme cluster is upper-cased, and only when its first scalar is
    // lower-case; any other text comes back as it was.
    if (scalars.empty() || !UnicodeScalar::isLowercase(scalars.front())) return text;
    return UnicodeText::uppercased(first) + text.substr(first.size());
}

std::string collapsedWhiteSpace(std::string_view text) {
    std::string out;
    std::string part;
    for (const char32_t scalar : UnicodeText::scalars(text)) {
        if (!UnicodeScalar::isWhiteSpace(scalar)) {
            UnicodeText::appendUtf8(part, scalar);
            continue;
        }
        // Leading and repeated white space leave `part` empty and so add nothing; a single space
        // is written only between two non-empty parts.
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
        part.clear();
    }
    if (!part.empty()) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

void replaceAll(std::string& text, std::string_view find, std::string_view replacement) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
        out.append(text, from, at - from);
        out += replacement;
        from = at + find.size();
    }
    // With no match, `from` stays 0 and the text is kept as it is, without the copy.
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

std::string_view lastCharacter(std::string_view text) {
    const std::vector<std::size_t> bounds = UnicodeText::graphemeBoundaries(text);
    // The last grapheme cluster starts at the second-to-last boundary, so an ending such as a
    // letter with a combining mark is compared whole with the sentence ends.
    return bounds.size() < 2 ? std::string_view() : text.substr(bounds[bounds.size() - 2]);
}

}  // namespace

std::string ChatterboxTextCleanup::clean(std::string_view text, std::span<const Replacement> replacements,
                                         std::span<const std::string_view> sentenceEnds) {
    if (text.empty()) return std::string(emptyTextSentence);
    std::string cleaned = collapsedWhiteSpace(capitalisedFirst(UnicodeText::repairedUtf8(text)));
    for (const auto& [find, replacement] : replacements) replaceAll(cleaned, find, replacement);
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    // Text made only of white space is empty by now and is returned without a full stop.
    if (cleaned.empty()) return cleaned;
    const std::string_view last = lastCharacter(cleaned);
    if (std::find(sentenceEnds.begin(), sentenceEnds.end(), last) == sentenceEnds.end()) cleaned += '.';
    return cleaned;
}

}  // namespace tessaro
