/*
 * Rewrites digits and roman list markers in English text as words. normalize first collects the
 * roman markers: two or more mean a list, in which every marker is spelled; otherwise only
 * unambiguous lower-case ones are. Then seven regex passes run in a fixed order, each over the
 * previous pass's output, from clock times down to bare numbers. A form spelled by an earlier pass
 * is no longer digits when a broader pattern runs. Every spelling comes from SayAsInterpreter, and
 * one that still holds a digit is refused, leaving that match untouched.
 */
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"

#include "engine/TTS/SSML/SayAsInterpreter.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tessaro::EnglishTextNormalizer {

namespace {

using platform::text::RegexOptions;
using platform::text::RegexText;
using platform::text::RegularExpression;
using platform::text::UnicodeText;

using Captures = std::vector<std::string>;
using Transform = std::function<std::optional<std::string>(const Captures&)>;

const RegularExpression& romanParenthesizedRegex() {
    // Matches a roman token of up to seven i, v or x letters in one case, inside parentheses.
    // There must be no letter just before it and no letter or digit just after, as in "(iv)".
    static const RegularExpression regex(R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))");
    return regex;
}

const RegularExpression& romanEnumeratorRegex() {
    // Matches a token at the start of a line after spaces or tabs, or after ;:,. and whitespace,
    // ended by ')' or by '.' before whitespace. Group 1 is the lead-in, 2 the token and 3 the
    // terminator, so the replacement can rebuild the text around the words.
    static const RegularExpression regex(R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                                         RegexOptions{.anchorsMatchLines = true});
    return regex;
}

const RegularExpression& romanFormRegex() {
    // Tens are up to three X and units are one of the nine unit forms or nothing, so only values 0
    // to 39 pass.
    static const RegularExpression regex("^(X{0,3})(IX|IV|V?I{0,3})$");
    return regex;
}

const RegularExpression& meridiemTimeRegex() {
    // Matches an hour 1 to 12, a minute 00 to 59 and an a or p written as "pm", "p.m." or "p.m",
    // with no letter right after.
    static const RegularExpression regex(
        R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))");
    return regex;
}

const RegularExpression& decadeRegex() {
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))");
    return regex;
}

const RegularExpression& decimalRegex() {
    // The lookbehind on letters, digits and .,: and the trailing lookaheads keep these number
    // patterns off parts of larger tokens. For example, neither "1.2" nor "2.3" inside "1.2.3"
    // matches; the same guards recur in the patterns below.
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

const RegularExpression& ordinalRegex() {
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))");
    return regex;
}

const RegularExpression& leadingZeroRegex() {
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

const RegularExpression& yearRegex() {
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

const RegularExpression& cardinalRegex() {
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

const std::map<std::string, int, std::less<>>& romanUnits() {
    static const std::map<std::string, int, std::less<>> units{{"", 0},    {"I", 1},  {"II", 2},   {"III", 3}, {"IV", 4},
                                                               {"V", 5},   {"VI", 6}, {"VII", 7},  {"VIII", 8}, {"IX", 9}};
    return units;
}

bool containsDigit(std::string_view text) {
    bool found = false;
    // Any character whose first scalar has a numeric type counts, not only ASCII digits.
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        found = found || platform::text::UnicodeScalar::hasNumericType(TextCharacters::firstScalar(character));
    });
    return found;
}

std::string hyphensToSpaces(std::string words) {
    std::ranges::replace(words, '-', ' ');
    return words;
}

std::string_view slice(std::string_view text, const std::optional<platform::text::RegexGroup>& group) {
    // A group that did not take part gives an empty view.
    return group ? text.substr(group->utf8.location, group->utf8.length) : std::string_view();
}

// Matches are found over the unchanged input and replaced in one forward sweep,
// so a replacement is never matched again within the same pass.
std::string apply(const RegularExpression& regex, std::string_view text, const Transform& transform) {
    const auto matches = regex.matches(RegexText(text));
    if (matches.empty()) return std::string(text);
    std::string output;
    output.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& match : matches) {
        Captures captures;
        // Captures are indexed like the regex groups, so captures[1] is the first capture group.
        for (const auto& group : match.groups) captures.emplace_back(slice(text, group));
        const auto replacement = transform(captures);
        // A refused match leaves copied where it was, so its text is copied through unchanged with
        // the next gap.
        if (!replacement) continue;
        const auto& whole = match.whole().utf8;
        output.append(text.substr(copied, whole.location - copied));
        output += *replacement;
        copied = whole.end();
    }
    output.append(text.substr(copied));
    return output;
}

std::optional<std::string> readAs(std::string_view content, std::string_view interpretAs, bool hyphensAsSpaces) {
    auto words = SayAsInterpreter::interpret(content, interpretAs);
    if (hyphensAsSpaces) words = hyphensToSpaces(std::move(words));
    // SayAsInterpreter hands back its input when it cannot read it, so leftover digits mark a
    // failed reading and the match is refused.
    if (containsDigit(words)) return std::nullopt;
    return words;
}

// For example, "xiv" is upper-cased to "XIV": one X for 10 plus "IV" for 4 gives 14. A token the
// form pattern rejects, such as "XXXX", gives nothing.
std::optional<int> romanValue(std::string_view token) {
    const std::string upper = UnicodeText::uppercased(token);
    const auto match = romanFormRegex().firstMatch(upper);
    if (!match) return std::nullopt;
    const auto tens = slice(upper, match->group(1));
    const auto units = romanUnits().find(slice(upper, match->group(2)));
    if (units == romanUnits().end()) return std::nullopt;
    return 10 * static_cast<int>(tens.size()) + units->second;
}

// Only all-lower-case tokens qualify. "i" alone does, any other single letter does not, and longer
// tokens do unless they are all x. So "ii" and "iv" pass, while "v", "xx" and "IV" do not.
bool isSelfEvidentEnumerator(std::string_view token) {
    if (token != UnicodeText::lowercased(token)) return false;
    if (token == "i") return true;
    if (token.size() <= 1) return false;
    return std::ranges::any_of(token, [](char c) { return c != 'x'; });
}

// Outside a list only self-evident tokens are spelled, and a value of 0 is refused.
std::optional<std::string> spellRoman(std::string_view token, bool isList) {
    if (!isList && !isSelfEvidentEnumerator(token)) return std::nullopt;
    const auto value = romanValue(token);
    if (!value || *value == 0) return std::nullopt;
    return readAs(std::to_string(*value), "cardinal", true);
}

// Takes plain digits only, which is all the patterns capture; a value past 64 bits gives nothing.
std::optional<std::int64_t> wholeNumber(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::string> spellMeridiemTime(const Captures& captures) {
    auto words = readAs(captures[1] + ":" + captures[2], "time", true);
    if (!words) return std::nullopt;
    // The clock reading comes from the "time" reader, then " p m" or " a m" is added according to
    // the captured letter in either case.
    return *words + (UnicodeText::lowercased(captures[3]) == "p" ? " p m" : " a m");
}

// Splits on spaces, pluralises the last word by turning a final 'y' into "ies" or adding 's', and
// rejoins with single spaces. For example, "nineteen ninety" becomes "nineteen nineties".
std::string pluralizeLastWord(std::string_view words) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= words.size();) {
        const auto space = std::min(words.find(' ', start), words.size());
        if (space > start) parts.push_back(words.substr(start, space - start));
        start = space + 1;
    }
    if (parts.empty()) return std::string(words);
    std::string last(parts.back());
    last = last.ends_with('y') ? last.substr(0, last.size() - 1) + "ies" : last + "s";
    std::string joined;
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) joined.append(parts[index]).push_back(' ');
    return joined + last;
}

// Only a decade ending in 0 and above 0 is spelled. Four digits read as a year and two as a
// cardinal, so "1990s" and "'90s" both reach pluralizeLastWord. A leading apostrophe is part of
// the whole match and is replaced too.
std::optional<std::string> spellDecade(const Captures& captures) {
    const std::string& digits = captures[1];
    if (!digits.ends_with('0')) return std::nullopt;
    const auto value = wholeNumber(digits);
    if (!value || *value == 0) return std::nullopt;
    const auto words = readAs(digits, digits.size() == 4 ? "year" : "cardinal", true);
    if (!words || words->empty()) return std::nullopt;
    return pluralizeLastWord(*words);
}

std::optional<std::string> spellDecimal(const Captures& captures) {
    const auto whole = readAs(captures[1], "cardinal", true);
    const auto fraction = readAs(captures[2], "digits", false);
    if (!whole || !fraction) return std::nullopt;
    return *whole + " point " + *fraction;
}

// The suffix must be the one English uses. A last-two-digit value of 11 to 13 takes "th";
// otherwise a last digit of 1, 2 or 3 takes "st", "nd" or "rd". So "22nd" is spelled, while "11st"
// or "22th" is left as written.
std::optional<std::string> spellOrdinal(const Captures& captures) {
    const auto number = wholeNumber(captures[1]);
    if (!number) return std::nullopt;
    const auto lastTwo = *number % 100;
    const auto last = *number % 10;
    std::string_view expected = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        if (last == 1) expected = "st";
        if (last == 2) expected = "nd";
        if (last == 3) expected = "rd";
    }
    if (captures[2] != expected) return std::nullopt;
    return readAs(captures[1], "ordinal", true);
}

std::optional<std::string> spellYear(const Captures& captures) {
    const auto year = wholeNumber(captures[1]);
    // Only 1000 to 2099 read as a year; other four-digit runs fall through to the cardinal pass.
    if (!year || *year < 1000 || *year > 2099) return std::nullopt;
    return readAs(captures[1], "year", true);
}

}  // namespace

std::vector<std::string> romanEnumeratorMatches(std::string_view text) {
    const RegexText prepared(text);
    std::vector<std::string> found;
    for (const auto& match : romanParenthesizedRegex().matches(prepared)) found.emplace_back(slice(text, match.group(1)));
    for (const auto& match : romanEnumeratorRegex().matches(prepared)) found.emplace_back(slice(text, match.group(2)));
    // Tokens no roman form accepts, or whose value is 0, are dropped.
    std::erase_if(found, [](const std::string& token) { return romanValue(token).value_or(0) <= 0; });
    return found;
}

std::string spellRomanEnumerators(std::string_view text, bool isList) {
    // The parenthesised pass runs first, and the enumerator pass reads its output.
    const auto parenthesized = apply(romanParenthesizedRegex(), text, [&](const Captures& captures) {
        const auto words = spellRoman(captures[1], isList);
        return words ? std::optional("(" + *words + ")") : std::nullopt;
    });
    return apply(romanEnumeratorRegex(), parenthesized, [&](const Captures& captures) {
        const auto words = spellRoman(captures[2], isList);
        return words ? std::optional(captures[1] + *words + captures[3]) : std::nullopt;
    });
}

std::string spellNumericForms(std::string_view text) {
    std::string result = apply(meridiemTimeRegex(), text, spellMeridiemTime);
    result = apply(decadeRegex(), result, spellDecade);
    result = apply(decimalRegex(), result, spellDecimal);
    result = apply(ordinalRegex(), result, spellOrdinal);
    // Numbers with a leading zero, such as "007", are read digit by digit before the year and
    // cardinal passes could read them as values.
    result = apply(leadingZeroRegex(), result,
                   [](const Captures& captures) { return readAs(captures[1], "digits", false); });
    result = apply(yearRegex(), result, spellYear);
    return apply(cardinalRegex(), result,
                 [](const Captures& captures) { return readAs(captures[1], "cardinal", true); });
}

std::string normalize(std::string_view text) {
    const auto enumerators = romanEnumeratorMatches(text);
    if (enumerators.empty()) return spellNumericForms(text);
    // Two or more markers make the text a list, so every marker in it is spelled.
    return spellNumericForms(spellRomanEnumerators(text, enumerators.size() >= 2));
}

}  // namespace tessaro::EnglishTextNormalizer
