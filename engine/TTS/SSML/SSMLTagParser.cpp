/*
 * Finds phoneme, sub and say-as elements with one case-insensitive pattern per element type, all
 * run over a RegexText built once from the text. Each match whose whole range lies on grapheme
 * boundaries has its attribute text searched for the element's required attribute; if found, it
 * becomes a tag carrying the match's UTF-8 range. Tags from the three passes are collected and
 * then sorted by descending start. Every pattern is compiled once, on first use, into a
 * function-local static.
 */
#include "engine/TTS/SSML/SSMLTagParser.hpp"

#include "platform/text/RegexText.hpp"
#include "platform/text/RegularExpression.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace tessaro::SSMLTagParser {
namespace {

using platform::text::RegexMatch;
using platform::text::RegexOptions;
using platform::text::RegexText;
using platform::text::RegularExpression;

constexpr RegexOptions anyCase{.caseInsensitive = true};

const RegularExpression& phonemePattern() {
    // Content is [^<]*, so an element with any markup inside it does not match. [^>]+ requires at
    // least one attribute character after the whitespace.
    static const RegularExpression pattern("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", anyCase);
    return pattern;
}

const RegularExpression& subPattern() {
    static const RegularExpression pattern("<sub\\s+([^>]+)>([^<]*)</sub>", anyCase);
    return pattern;
}

const RegularExpression& sayAsPattern() {
    static const RegularExpression pattern("<say-as\\s+([^>]+)>([^<]*)</say-as>", anyCase);
    return pattern;
}

// An attribute of that name at a word boundary; a value in double quotes is
// group 1, one in single quotes group 2.
RegularExpression attributePattern(std::string_view name) {
    // The \b keeps a name from matching inside a longer word, for example "ph" inside "alphabet".
    return RegularExpression("\\b" + std::string(name) + R"re(\s*=\s*(?:"([^"]*)"|'([^']*)'))re", anyCase);
}

const RegularExpression& phAttribute() {
    static const RegularExpression pattern = attributePattern("ph");
    return pattern;
}

const RegularExpression& alphabetAttribute() {
    static const RegularExpression pattern = attributePattern("alphabet");
    return pattern;
}

const RegularExpression& aliasAttribute() {
    static const RegularExpression pattern = attributePattern("alias");
    return pattern;
}

const RegularExpression& interpretAsAttribute() {
    static const RegularExpression pattern = attributePattern("interpret-as");
    return pattern;
}

const RegularExpression& formatAttribute() {
    static const RegularExpression pattern = attributePattern("format");
    return pattern;
}

// The value of an element's attribute: its first occurrence, as written.
std::optional<std::string> attribute(const RegularExpression& pattern, std::string_view attributes) {
    const auto match = pattern.firstMatch(attributes);
    if (!match) return std::nullopt;
    // Only one alternative takes part in a match, and the double-quoted one is tried first.
    const auto& value = match->group(1) ? match->group(1) : match->group(2);
    // The match ran on the attribute text alone, so its offsets index into attributes, not into
    // the whole text.
    return std::string(attributes.substr(value->utf8.location, value->utf8.length));
}

struct Element {
    std::string_view attributes;
    std::string content;
};

using TagBuilder = std::function<std::optional<SSMLParsedTag::TagType>(const Element&)>;

std::optional<SSMLParsedTag::TagType> phonemeTag(const Element& element) {
    auto ph = attribute(phAttribute(), element.attributes);
    if (!ph) return std::nullopt;
    // A phoneme without an alphabet attribute is given "ipa".
    auto alphabet = attribute(alphabetAttribute(), element.attributes).value_or("ipa");
    return SSMLParsedTag::Phoneme{std::move(alphabet), std::move(*ph), element.content};
}

std::optional<SSMLParsedTag::TagType> subTag(const Element& element) {
    auto alias = attribute(aliasAttribute(), element.attributes);
    // Without an alias, the builder returns nothing and appendMatches drops the match.
    if (!alias) return std::nullopt;
    return SSMLParsedTag::Sub{std::move(*alias), element.content};
}

std::optional<SSMLParsedTag::TagType> sayAsTag(const Element& element) {
    auto interpretAs = attribute(interpretAsAttribute(), element.attributes);
    if (!interpretAs) return std::nullopt;
    // format stays empty when the attribute is absent; only interpret-as is required.
    return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(formatAttribute(), element.attributes),
                                element.content};
}

std::string_view groupText(std::string_view text, const RegexMatch& match, std::size_t group) {
    // Offsets are UTF-8 positions in the original text, since prepared was built from that same
    // text.
    const auto& range = match.group(group)->utf8;
    return text.substr(range.location, range.length);
}

void appendMatches(std::vector<SSMLParsedTag>& tags, const RegularExpression& pattern, std::string_view text,
                   const RegexText& prepared, const TagBuilder& build) {
    for (const auto& match : pattern.matches(prepared)) {
        const auto& whole = match.whole();
        // A match that starts or ends inside a grapheme cluster, such as a closing '>' followed by
        // a combining mark, is dropped. The boundary checks take UTF-16 offsets.
        if (!prepared.isGraphemeBoundary(whole.utf16.location) || !prepared.isGraphemeBoundary(whole.utf16.end())) {
            continue;
        }
        // Group 1 is the attribute text, a view into text; group 2, the content, is copied.
        auto type = build(Element{groupText(text, match, 1), std::string(groupText(text, match, 2))});
        if (type) tags.push_back(SSMLParsedTag{std::move(*type), whole.utf8});
    }
}

}  // namespace

std::vector<SSMLParsedTag> parse(std::string_view text) {
    const RegexText prepared(text);
    std::vector<SSMLParsedTag> tags;
    appendMatches(tags, phonemePattern(), text, prepared, phonemeTag);
    appendMatches(tags, subPattern(), text, prepared, subTag);
    appendMatches(tags, sayAsPattern(), text, prepared, sayAsTag);
    // Sorting by start alone is enough, because matches of different types cannot share a start:
    // their tag names differ right after '<'.
    std::ranges::stable_sort(tags, std::greater<>(), [](const SSMLParsedTag& tag) { return tag.range.location; });
    return tags;
}

}  // namespace tessaro::SSMLTagParser
