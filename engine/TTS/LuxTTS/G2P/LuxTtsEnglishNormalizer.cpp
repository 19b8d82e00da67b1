#include "engine/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.hpp"

#include "platform/text/RegularExpression.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessaro::LuxTtsEnglishNormalizer {
namespace {

using platform::text::RegexOptions;
using platform::text::RegexText;
using platform::text::RegularExpression;

using Groups = std::vector<std::string>;
using Transform = std::function<std::string(const Groups&)>;

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> punctuationTable{{
    {"\uFF0C", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\u3001", ","},
    {"\u2018", "'"},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2019", "'"},
    {"\u22EF", "\u2026"},
    {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> abbreviationTable{{
    {"mrs", "misess"},     {"mr", "mister"},    {"dr", "doctor"},       {"st", "saint"},
    {"co", "company"},     {"jr", "junior"},    {"maj", "major"},       {"gen", "general"},
    {"drs", "doctors"},    {"rev", "reverend"}, {"lt", "lieutenant"},   {"hon", "honorable"},
    {"sgt", "sergeant"},   {"capt", "captain"}, {"esq", "esquire"},     {"ltd", "limited"},
    {"col", "colonel"},    {"ft", "fort"},      {"etc", "et cetera"},   {"btw", "by the way"},
}};

constexpr std::array<std::string_view, 20> ones{
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};

constexpr std::array<std::string_view, 10> tens{"",      "",      "twenty",  "thirty", "forty",
                                                "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    std::string_view name;
};

constexpr std::array<Scale, 4> scales{
    {{1'000'000'000'000, "trillion"}, {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregularOrdinals{{
    {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
    {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
}};

struct Abbreviation {
    RegularExpression pattern;
    std::string_view expansion;
};

const std::vector<std::unique_ptr<Abbreviation>>& abbreviations() {
    static const auto compiled = [] {
        std::vector<std::unique_ptr<Abbreviation>> entries;
        for (const auto& [abbreviation, expansion] : abbreviationTable) {
            entries.emplace_back(new Abbreviation{
                RegularExpression("\\b" + std::string(abbreviation) + "\\b", RegexOptions{.caseInsensitive = true}),
                expansion});
        }
        return entries;
    }();
    return compiled;
}

// The number rules in order: pattern and replacement.
struct NumberRule {
    RegularExpression pattern;
    Transform transform;
};

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string output;
    output.reserve(text.size());
    std::size_t copied = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, copied)) {
        output.append(text.substr(copied, found - copied));
        output.append(to);
        copied = found + from.size();
    }
    output.append(text.substr(copied));
    return output;
}

// Every match replaced by transform(groups) in one sweep; a group that took no
// part reads "". The same result as replacing from the last match to the first.
std::string replace(const RegularExpression& pattern, std::string_view text, const Transform& transform) {
    const auto matches = pattern.matches(RegexText(text));
    if (matches.empty()) return std::string(text);
    std::string output;
    output.reserve(text.size());
    std::size_t copied = 0;
    Groups groups;
    for (const auto& match : matches) {
        groups.clear();
        for (const auto& group : match.groups) {
            groups.emplace_back(group ? text.substr(group->utf8.location, group->utf8.length) : std::string_view());
        }
        const auto& whole = match.whole().utf8;
        output.append(text.substr(copied, whole.location - copied));
        output += transform(groups);
        copied = whole.end();
    }
    output.append(text.substr(copied));
    return output;
}

std::optional<std::int64_t> integer(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string withoutCharacter(std::string_view text, char removed) {
    std::string output;
    output.reserve(text.size());
    for (const char character : text) {
        if (character != removed) output += character;
    }
    return output;
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (auto found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start)) {
        parts.push_back(text.substr(start, found - start));
        start = found + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string words(std::uint64_t value);

std::string scaledWords(std::uint64_t value) {
    std::string output;
    for (const auto& scale : scales) {
        if (value < scale.value) continue;
        if (!output.empty()) output += ", ";
        output += words(value / scale.value) + " " + std::string(scale.name);
        value %= scale.value;
    }
    if (value > 0) output += ", " + words(value);
    return output;
}

std::string words(std::uint64_t value) {
    if (value < 20) return std::string(ones[value]);
    if (value < 100) {
        std::string output(tens[value / 10]);
        if (value % 10 != 0) output += "-" + std::string(ones[value % 10]);
        return output;
    }
    if (value < 1000) {
        std::string output = std::string(ones[value / 100]) + " hundred";
        if (value % 100 != 0) output += " " + words(value % 100);
        return output;
    }
    return scaledWords(value);
}

std::string expandDollars(std::string_view amount) {
    const auto parts = splitKeepingEmpty(amount, '.');
    if (parts.size() >= 3) return " " + std::string(amount) + " dollars ";
    const std::int64_t dollars = integer(parts[0]).value_or(0);
    const std::int64_t cents = parts.size() == 2 ? integer(parts[1]).value_or(0) : 0;
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
    return " zero dollars ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + (numerator != 1 ? "s" : "") +
           " ";
}

std::string expandNumber(std::int64_t value) {
    if (value < 1001 || value > 2999) return " " + cardinalWords(value) + " ";
    if (value == 2000) return " two thousand ";
    if (value >= 2001 && value <= 2009) return " two thousand " + cardinalWords(value - 2000) + " ";
    const std::int64_t hundreds = value / 100;
    const std::int64_t rest = value % 100;
    if (rest == 0) return " " + cardinalWords(hundreds) + " hundred ";
    if (rest <= 9) return " " + cardinalWords(hundreds) + " oh " + cardinalWords(rest) + " ";
    return " " + cardinalWords(hundreds) + " " + cardinalWords(rest) + " ";
}

const std::vector<std::unique_ptr<NumberRule>>& numberRules() {
    static const auto rules = [] {
        std::vector<std::unique_ptr<NumberRule>> list;
        const auto add = [&](std::string_view source, Transform transform) {
            list.emplace_back(new NumberRule{RegularExpression(source), std::move(transform)});
        };
        add(R"(([0-9][0-9\,]+[0-9]))", [](const Groups& groups) { return withoutCharacter(groups[1], ','); });
        add(R"(£([0-9\,]*[0-9]+))", [](const Groups& groups) { return groups[1] + " pounds"; });
        add(R"(\$([0-9\.\,]*[0-9]+))", [](const Groups& groups) { return expandDollars(groups[1]); });
        // The look-behinds start a match only where a digit run starts: a match
        // that could start inside a run could start at its first digit too, so the
        // matches are those of the plain patterns, found without retrying a long
        // run from each of its digits.
        add(R"((?<![0-9])([0-9]+)/([0-9]+))", [](const Groups& groups) {
            return expandFraction(integer(groups[1]).value_or(0), integer(groups[2]).value_or(1));
        });
        add(R"((?<![0-9])([0-9]+\.[0-9]+))", [](const Groups& groups) { return replaceAll(groups[1], ".", " point "); });
        // "[0-9]+%" after "[0-9.,]*" matches what "[0-9]%" does.
        add(R"((?<![0-9\.\,])([0-9\.\,]*[0-9]%))", [](const Groups& groups) { return replaceAll(groups[1], "%", " percent"); });
        add(R"((?<![0-9])[0-9]+(st|nd|rd|th))", [](const Groups& groups) { return " " + ordinalWords(groups[0]) + " "; });
        add(R"([0-9]+)", [](const Groups& groups) { return expandNumber(integer(groups[0]).value_or(0)); });
        return list;
    }();
    return rules;
}

}  // namespace

std::string mapPunctuations(std::string_view text) {
    std::string output(text);
    for (const auto& [from, to] : punctuationTable) output = replaceAll(output, from, to);
    return output;
}

std::string expandAbbreviations(std::string_view text) {
    std::string output(text);
    for (const auto& entry : abbreviations()) {
        output = replace(entry->pattern, output, [&](const Groups&) { return std::string(entry->expansion); });
    }
    return output;
}

std::string normalizeNumbers(std::string_view text) {
    std::string output(text);
    for (const auto& rule : numberRules()) output = replace(rule->pattern, output, rule->transform);
    return output;
}

std::string cardinalWords(std::int64_t value) {
    // Negated as unsigned: the smallest value has no positive counterpart.
    if (value < 0) return "minus " + words(0 - static_cast<std::uint64_t>(value));
    return words(static_cast<std::uint64_t>(value));
}

std::string ordinalWords(std::string_view token) {
    std::size_t digits = 0;
    while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
    const auto value = integer(token.substr(0, digits));
    return value ? ordinalize(cardinalWords(*value)) : std::string(token);
}

std::string ordinalize(std::string_view words) {
    const auto separator = words.find_last_of(" -");
    const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
    std::string ordinal;
    for (const auto& [cardinal, irregular] : irregularOrdinals) {
        if (last == cardinal) ordinal = irregular;
    }
    if (ordinal.empty()) {
        ordinal = last.ends_with('y') ? std::string(last.substr(0, last.size() - 1)) + "ieth" : std::string(last) + "th";
    }
    if (separator == std::string_view::npos || separator == 0) return ordinal;
    return std::string(words.substr(0, separator + 1)) + ordinal;
}

}  // namespace tessaro::LuxTtsEnglishNormalizer
