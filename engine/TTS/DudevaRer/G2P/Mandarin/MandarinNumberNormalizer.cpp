/*
 * Rewrites digit numbers as Chinese numerals by running a fixed list of regex rules over the whole
 * text in turn, each rule's output becoming the next rule's input. Specific forms such as dates,
 * times, currency amounts and percentages come before bare decimals and integers, so their digits
 * are consumed first. Transforms build their words from digitString, intToHanzi and decimal, which
 * rest on cardinal and fourDigitChunk.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeScalar.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tessaro::MandarinNumberNormalizer {
namespace {

using platform::text::RegexText;
using platform::text::RegularExpression;
using platform::text::UnicodeScalar;

// Indexed by digit value, so digits[7] is 七.
constexpr std::array<std::string_view, 10> digits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// The unit of each base-10000 group, lowest group first: none, then 万 for 10^4, 亿 for 10^8 and 兆
// for 10^12.
constexpr std::array<std::string_view, 4> groupUnits{"", "万", "亿", "兆"};

// The patterns are fixed texts: one that does not compile is a fault of this file.
std::unique_ptr<RegularExpression> compile(std::string_view pattern) {
    try {
        return std::make_unique<RegularExpression>(pattern);
    } catch (const std::invalid_argument&) {
        // The pattern is printed to standard error, then the process ends.
        std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %.*s\n", static_cast<int>(pattern.size()),
                     pattern.data());
        std::abort();
    }
}

struct Rule {
    std::unique_ptr<RegularExpression> regex;
    Transform transform;
};

// The year is read digit by digit and the month and day as cardinals: 2024年3月15日 gives 二零二四年三月十五日.
std::string fullDate(const Captures& c) {
    return digitString(c[1]) + "年" + intToHanzi(c[2]) + "月" + intToHanzi(c[3]) + "日";
}

// The lambda keeps the view, so the currency text must outlive it; every caller here passes a
// string literal.
Transform amountIn(std::string_view currency) {
    return [currency](const Captures& c) { return decimal(c[1]) + std::string(currency); };
}

const std::vector<Rule>& pipeline() {
    // Built on first use and kept for the life of the process; static local initialization builds
    // it once, even when the first calls are concurrent.
    static const std::vector<Rule> rules = [] {
        // Order matters. A full date must match before the year-and-month and year-only rules take
        // its pieces, and hours-minutes-seconds must come before hours-minutes. Currency and
        // percent come before a bare decimal, and a decimal comes before the integer rule, which
        // would read 3.5 as two integers. A fraction reads denominator first: 3/4 gives 四分之三.
        const std::pair<std::string_view, Transform> table[] = {
            {R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", fullDate},
            {R"((\d{4})年(\d{1,2})月)", [](const Captures& c) { return digitString(c[1]) + "年" + intToHanzi(c[2]) + "月"; }},
            {R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", fullDate},
            {R"((\d{4})年)", [](const Captures& c) { return digitString(c[1]) + "年"; }},
            {R"((\d{1,2}):(\d{2}):(\d{2}))",
             [](const Captures& c) { return intToHanzi(c[1]) + "点" + intToHanzi(c[2]) + "分" + intToHanzi(c[3]) + "秒"; }},
            {R"((\d{1,2}):(\d{2}))", [](const Captures& c) { return intToHanzi(c[1]) + "点" + intToHanzi(c[2]) + "分"; }},
            {R"([¥￥](\d+(?:\.\d+)?))", amountIn("元")},
            {R"(\$(\d+(?:\.\d+)?))", amountIn("美元")},
            {R"(€(\d+(?:\.\d+)?))", amountIn("欧元")},
            {R"(£(\d+(?:\.\d+)?))", amountIn("英镑")},
            {R"((\d+(?:\.\d+)?)%)", [](const Captures& c) { return "百分之" + decimal(c[1]); }},
            {R"((\d+)/(\d+))", [](const Captures& c) { return intToHanzi(c[2]) + "分之" + intToHanzi(c[1]); }},
            {R"(\d+\.\d+)", [](const Captures& c) { return decimal(c[0]); }},
            {R"(\d+)", [](const Captures& c) { return intToHanzi(c[0]); }},
        };
        std::vector<Rule> built;
        for (const auto& [pattern, transform] : table) built.push_back({compile(pattern), transform});
        return built;
    }();
    return rules;
}

// Matches are found over the rule's input and replaced in one forward sweep.
std::string applyRule(const RegularExpression& regex, const Transform& transform, std::string_view text) {
    // All matches are found on this rule's input before anything is replaced, so a rule's own
    // output is never matched again in the same sweep.
    const auto matches = regex.matches(RegexText(text));
    if (matches.empty()) return std::string(text);
    std::string output;
    output.reserve(text.size() + text.size() / 2);
    std::size_t copied = 0;
    Captures captures;
    for (const auto& match : matches) {
        captures.clear();
        for (const auto& group : match.groups) {
            // A group that took no part becomes an empty view; group offsets are UTF-8 byte
            // positions in text.
            captures.push_back(group ? text.substr(group->utf8.location, group->utf8.length) : std::string_view());
        }
        const auto& whole = match.whole().utf8;
        // Copies the text between the previous match's end and this match's start, then appends
        // the replacement.
        output.append(text.substr(copied, whole.location - copied));
        output += transform(captures);
        copied = whole.end();
    }
    // The text after the last match.
    output.append(text.substr(copied));
    return output;
}

// Every rule needs a decimal digit, so text without one skips them all.
bool hasDecimalDigit(std::string_view text) {
    // An ASCII digit settles the question at once.
    for (char byte : text) {
        if (byte >= '0' && byte <= '9') return true;
    }
    bool found = false;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        // Only characters with a non-ASCII lead byte can still hold a digit, so the Unicode check
        // runs on their first scalar and is skipped once one is found.
        if (!found && static_cast<unsigned char>(character[0]) >= 0x80) {
            found = UnicodeScalar::isDecimalDigit(TextCharacters::firstScalar(character));
        }
    });
    return found;
}

// Accepts one optional leading plus, then whatever std::from_chars reads as a base-10 int64 over
// the whole text. "+12" and "-5" parse, while "++1", "12a", the empty string and values past the
// int64 range give nothing.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The digit 0 to 9 that a one-scalar character stands for, in any script.
std::optional<std::size_t> digitValue(std::string_view character) {
    // A character of several scalars has no digit value.
    const auto scalar = TextCharacters::singleScalar(character);
    const auto value = scalar ? UnicodeScalar::wholeNumberValue(*scalar) : std::nullopt;
    // Numeric values outside 0 to 9 are refused, so only single digits index the digits table.
    if (!value || *value < 0 || *value > 9) return std::nullopt;
    return static_cast<std::size_t>(*value);
}

// Counts extended grapheme clusters, not bytes.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    TextCharacters::forEachCharacter(text, [&](std::string_view) { ++count; });
    return count;
}

std::string cardinalOfMagnitude(std::uint64_t value) {
    if (value == 0) return std::string(digits[0]);
    std::vector<std::int64_t> groups;
    // Splits the value into base-10000 groups, least significant first: 1234567 gives 4567, then
    // 123.
    for (std::uint64_t rest = value; rest > 0; rest /= 10000) groups.push_back(static_cast<std::int64_t>(rest % 10000));
    // Five groups or more, from 10^16 up, have no unit here and are read digit by digit.
    if (groups.size() > groupUnits.size()) return digitString(std::to_string(value));
    std::string words;
    for (std::size_t index = groups.size(); index-- > 0;) {
        const std::int64_t group = groups[index];
        // Empty groups add nothing: 100000000 gives 一亿.
        if (group == 0) continue;
        // A 零 marks the gap when a lower group under 1000 follows: 10005 gives 一万零五.
        if (!words.empty() && group < 1000) words += digits[0];
        // Only the first group written counts as highest, which lets it read 10 to 19 as 十 without
        // a leading 一.
        words += fourDigitChunk(group, words.empty());
        words += groupUnits[index];
    }
    return words;
}

}  // namespace

std::string normalize(std::string_view input) {
    // Ill-formed UTF-8 is replaced before any scan.
    std::string text = TextCharacters::wellFormed(input);
    if (!hasDecimalDigit(text)) return text;
    for (const auto& rule : pipeline()) text = applyRule(*rule.regex, rule.transform, text);
    return text;
}

// The pattern is compiled again on every call.
std::string apply(std::string_view pattern, const Transform& transform, std::string_view text) {
    return applyRule(*compile(pattern), transform, text);
}

// Walks grapheme clusters: -3.5 gives 负三点五, and any character other than a minus, a dot or a digit
// is dropped.
std::string digitString(std::string_view text) {
    std::string words;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        if (character == "-") {
            words += "负";
        } else if (character == ".") {
            words += "点";
        } else if (const auto value = digitValue(character)) {
            words += digits[*value];
        }
    });
    return words;
}

std::string intToHanzi(std::string_view text) {
    const auto value = parseInteger(text);
    // Text that is not a whole int64 comes back unchanged.
    return value ? cardinal(*value) : std::string(text);
}

std::string decimal(std::string_view text) {
    const std::size_t dot = text.find('.');
    const std::string_view integerPart = text.substr(0, dot);
    const auto integer = parseInteger(integerPart);
    // An integer part that does not parse, such as one too long for int64, is read digit by digit
    // instead.
    const std::string integerWords = integer ? cardinal(*integer) : digitString(integerPart);
    if (dot == std::string_view::npos) return integerWords;
    std::string_view fraction = text.substr(dot + 1);
    while (fraction.ends_with('0') && characterCount(fraction) >= 2) fraction.remove_suffix(1);
    if (fraction.empty() || fraction == "0") return integerWords;
    return integerWords + "点" + digitString(fraction);
}

std::string cardinal(std::int64_t value) {
    if (value >= 0) return cardinalOfMagnitude(static_cast<std::uint64_t>(value));
    // The magnitude is taken unsigned, so the smallest value has one too.
    return "负" + cardinalOfMagnitude(0 - static_cast<std::uint64_t>(value));
}

std::string fourDigitChunk(std::int64_t value, bool isHighest) {
    // Zero and negative values give an empty string; cardinalOfMagnitude skips zero groups before
    // calling.
    if (value <= 0) return {};
    const auto thousands = static_cast<std::size_t>(value / 1000 % 10);
    const auto hundreds = static_cast<std::size_t>(value / 100 % 10);
    const auto tens = static_cast<std::size_t>(value / 10 % 10);
    const auto ones = static_cast<std::size_t>(value % 10);
    std::string words;
    if (thousands > 0) words.append(digits[thousands]).append("千");
    if (hundreds > 0) {
        words.append(digits[hundreds]).append("百");
    } else if (thousands > 0 && (tens > 0 || ones > 0)) {
        words += digits[0];
    }
    if (tens > 0) {
        // Only a 10 to 19 that leads the whole number drops the 一: 15 gives 十五, while 115 gives
        // 一百一十五 and a lower group of 15 gives 一十五.
        if (!(value >= 10 && value <= 19 && isHighest)) words += digits[tens];
        words += "十";
    } else if (hundreds > 0 && ones > 0) {
        words += digits[0];
    }
    if (ones > 0) words += digits[ones];
    return words;
}

}  // namespace tessaro::MandarinNumberNormalizer
