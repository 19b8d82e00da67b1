/*
 * Normalises text for the model through a fixed sequence of steps and encodes it as rows of
 * indexer ids with matching masks. normalized runs NFKD, removes emoji, applies several
 * replacement tables, collapses whitespace and applies a final-mark rule. tagged wraps the result
 * in language tags. encode then maps each scalar of the tagged text through the indexer into a
 * fixed-width row and builds the mask from the kept lengths. The tables run in order, so each one
 * sees the output of the earlier ones.
 */
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace tessaro {
namespace {

using platform::text::RegularExpression;
using platform::text::UnicodeText;
using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 17> symbolReplacements{{
    {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "},  {"\u201C", "\""}, {"\u201D", "\""},
    {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"},  {"[", " "},       {"]", " "},
    {"|", " "},      {"/", " "},      {"#", " "},      {"\u2192", " "}, {"\u2190", " "},
}};

constexpr std::array<std::string_view, 5> decorativeSymbols{"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};

constexpr std::array<Pair, 3> expressionReplacements{{
    {"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "}}};

constexpr std::array<Pair, 7> spaceBeforePunctuation{{
    {" ,", ","}, {" .", "."}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}, {" '", "'"}}};

constexpr std::array<Pair, 3> doubledMarks{{{"\"\"", "\""}, {"''", "'"}, {"``", "`"}}};

constexpr std::array<std::pair<char32_t, char32_t>, 4> emojiRanges{{
    {0x2600, 0x27BF}, {0x1F1E6, 0x1F1FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1FAFF}}};

constexpr std::u32string_view closingPunctuation =
    U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";

bool isEmoji(char32_t scalar) {
    return std::any_of(emojiRanges.begin(), emojiRanges.end(),
                       [scalar](const auto& range) { return scalar >= range.first && scalar <= range.second; });
}

// Every occurrence, left to right in one pass.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // Returns early without allocating when nothing matches; matches never overlap, and replaced
    // text is not searched again.
    std::size_t found = text.find(from);
    if (found == std::string::npos) return;
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (; found != std::string::npos; found = text.find(from, start)) {
        result.append(text, start, found - start).append(to);
        start = found + from.size();
    }
    result.append(text, start);
    text = std::move(result);
}

std::string withoutEmoji(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char32_t scalar : UnicodeText::scalars(text)) {
        if (!isEmoji(scalar)) UnicodeText::appendUtf8(result, scalar);
    }
    return result;
}

std::string collapsedWhitespace(const std::string& text) {
    // Each run of whitespace, newlines included, becomes a single space; the later trim removes
    // one left at either end.
    static const RegularExpression whitespaceRun("\\s+");
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (const auto& match : whitespaceRun.matches(text)) {
        const auto& range = match.whole().utf8;
        result.append(text, start, range.location - start).push_back(' ');
        start = range.end();
    }
    result.append(text, start);
    return result;
}

bool endsWithClosingPunctuation(std::string_view text) {
    // Walks back over continuation bytes to the last scalar's lead byte. The text must not be
    // empty, since size() - 1 would wrap, and the only caller checks this.
    std::size_t lead = text.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const auto last = UnicodeText::scalars(text.substr(lead));
    return closingPunctuation.find(last.back()) != std::u32string_view::npos;
}

void requireNotNegative(std::int64_t value, const char* what) {
    if (value < 0) throw std::invalid_argument(std::string("Supertonic3 mask ") + what + " must not be negative");
}

}  // namespace

std::string Supertonic3UnicodeProcessor::normalized(std::string_view text) {
    // NFKD runs first, so compatibility forms are decomposed before the emoji filter and the
    // tables see them.
    std::string result = withoutEmoji(UnicodeText::normalizeNfkd(text));
    for (const auto& [from, to] : symbolReplacements) replaceAll(result, from, to);
    for (const auto symbol : decorativeSymbols) replaceAll(result, symbol, "");
    for (const auto& [from, to] : expressionReplacements) replaceAll(result, from, to);
    // Runs after the symbol replacements, so a space they leave before a mark is closed too.
    for (const auto& [from, to] : spaceBeforePunctuation) replaceAll(result, from, to);
    for (const auto& [from, to] : doubledMarks) {
        while (result.find(from) != std::string::npos) replaceAll(result, from, to);
    }
    result = std::string(UnicodeText::trimWhitespaceAndNewlines(collapsedWhitespace(result)));
    // Text that does not end in a closing mark gets a full stop, so "Hello" becomes "Hello." while
    // "Hi!" stays as it is. Empty text stays empty for encode's emptyText check.
    if (!result.empty() && !endsWithClosingPunctuation(result)) result += '.';
    return result;
}

std::string Supertonic3UnicodeProcessor::tagged(std::string_view normalizedText, std::string_view lang) {
    std::string result;
    // Room for the text, both copies of the code and the five characters of "<", ">", "</" and
    // ">".
    result.reserve(normalizedText.size() + 2 * lang.size() + 5);
    result.append("<").append(lang).append(">").append(normalizedText).append("</").append(lang).append(">");
    return result;
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    return tagged(normalized(text), lang);
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen) {
    requireNotNegative(maxLen, "row length");
    std::vector<std::vector<std::vector<float>>> rows;
    rows.reserve(lengths.size());
    for (const auto length : lengths) {
        requireNotNegative(length, "length");
        // Rows are sized by maxLen, and a longer length is clipped by the min: lengths {3, 7} with
        // maxLen 5 give {{{1,1,1,0,0}}, {{1,1,1,1,1}}}. Each row is wrapped in one more vector,
        // which adds a middle dimension of size one.
        std::vector<float> row(static_cast<std::size_t>(maxLen), 0.0f);
        std::fill_n(row.begin(), std::min(length, maxLen), 1.0f);
        rows.push_back({std::move(row)});
    }
    return rows;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
    if (texts.size() != languages.size()) {
        throw std::invalid_argument("Supertonic3 encode needs one language code per text");
    }
    constexpr auto width = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
    Encoded encoded;
    std::vector<std::int64_t> lengths;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const auto& lang = languages[index];
        // The language is checked before normalising, so an unknown code is reported even for
        // blank text.
        if (!Supertonic3Constants::isAvailableLanguage(lang)) throw Supertonic3Error::unsupportedLanguage(lang);
        const std::string text = normalized(texts[index]);
        if (text.empty()) throw Supertonic3Error::emptyText();
        // The tags count toward the width: "<en>Hi.</en>" is 4 + 3 + 5 = 12 scalars, giving 12 ids
        // with the rest of the row left at 0.
        const std::u32string scalars = UnicodeText::scalars(tagged(text, lang));
        const std::size_t kept = std::min(scalars.size(), width);
        std::vector<std::int64_t> row(width, 0);
        for (std::size_t position = 0; position < kept; ++position) {
            const auto value = static_cast<std::size_t>(scalars[position]);
            // The scalar value is the index into the indexer; a value past its end maps to -1
            // rather than reading out of range.
            row[position] = value < indexer_.size() ? indexer_[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        // The kept count, not the full scalar count, feeds the mask, so a text cut at the width
        // gets a mask of all ones.
        lengths.push_back(static_cast<std::int64_t>(kept));
    }
    encoded.mask = mask(lengths, Supertonic3Constants::textTFixed);
    return encoded;
}

}  // namespace tessaro
