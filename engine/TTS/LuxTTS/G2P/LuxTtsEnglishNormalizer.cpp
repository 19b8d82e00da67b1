/*
 * Rewrites English text for speech in three independent passes: punctuation mapping, abbreviation
 * expansion and number spelling. The number pass runs a comma remover and then seven byte-scanning
 * rules in a fixed order, each over the previous rule's output. Long text is split at spaces into
 * pieces so the rule buffers stay small. The number words come from words and scaledWords, and
 * cardinalWords, ordinalize and ordinalWords turn numbers into cardinal and ordinal words for the
 * rules and for callers.
 */
#include "engine/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.hpp"

#include "platform/text/RegularExpression.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessaro::LuxTtsEnglishNormalizer {
namespace {

using platform::text::RegexOptions;
using platform::text::RegexText;
using platform::text::RegularExpression;

// Group 0 is the whole match; a group that took no part is empty.
using Groups = std::array<std::string_view, 3>;

// Each entry replaces plain substrings over the whole text, in this order, so an entry sees the
// output of the ones before it. For example, "...." becomes an ellipsis followed by ".".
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

// Each abbreviation becomes a whole-word, case-insensitive pattern whose expansion is always lower
// case, and a following period is kept: "Dr." becomes "doctor.".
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

// Indexed by the tens digit. Slots 0 and 1 are never read, because words sends values below 20 to
// ones.
constexpr std::array<std::string_view, 10> tens{"",      "",      "twenty",  "thirty", "forty",
                                                "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    std::string_view name;
};

// Largest first, so scaledWords takes off the highest group first. Values of a quadrillion or more
// keep a count above 999 before "trillion": 10^15 gives "one thousand trillion".
constexpr std::array<Scale, 4> scales{
    {{1'000'000'000'000, "trillion"}, {1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};

// Only the last word of a number is looked up here; every other last word takes the "y" to "ieth"
// or the "th" rule in ordinalize.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregularOrdinals{{
    {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
    {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"},
}};

struct Abbreviation {
    RegularExpression pattern;
    std::string_view expansion;
};

// The patterns are compiled once, on the first call, in table order, and kept for the life of the
// process.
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

// Replaces non-overlapping matches from left to right and resumes after each one, so `to` is never
// scanned again; "aaa" with "aa" to "b" gives "ba".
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

// Accepts only a string that from_chars reads completely, so empty text, trailing characters or a
// value beyond the int64 range all give nullopt.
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

// Keeps empty parts: "5." gives "5" and "", and "1..2" gives three parts.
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

// Called only for values of 1000 or more, so the remainder's ", " never starts the output. For
// example, 1234567 gives "one million, two hundred thirty-four thousand, five hundred
// sixty-seven".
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

// Values below 1000 are built directly: 305 gives "three hundred five" and 40 gives "forty".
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

// Amounts stay as digits here for the later number rule to spell out. Cents are read as written,
// so "$1.5" gives " 1 dollar, 5 cents ". Three or more dot-separated parts are read back unchanged
// with "dollars" after them.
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

// Halves and quarters are named directly. Any other denominator is ordinalised, with "s" added
// unless the numerator is 1: 3/8 gives " three eighths " and 0/4 gives " zero quarters ".
std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + (numerator != 1 ? "s" : "") +
           " ";
}

// Values from 1001 to 2999 are read as years. 1984 gives " nineteen eighty-four ", 1905 gives "
// nineteen oh five ", 1900 gives " nineteen hundred ", 2005 gives " two thousand five " and 2010
// gives " twenty ten ".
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

// The number rules match ASCII digits, punctuation and "£" only, none of whose
// bytes occur inside another character's UTF-8, so they scan the bytes in one
// pass each, every match found where the rule's pattern would find it, without
// a regular-expression engine retrying long runs.
bool isDigit(char character) { return character >= '0' && character <= '9'; }

// The end of the run of characters of `isMember` from `from`.
template <typename Member> std::size_t runEnd(std::string_view text, std::size_t from, Member isMember) {
    while (from < text.size() && isMember(text[from])) ++from;
    return from;
}

// The end of the run's last digit, or `from` when it holds none.
std::size_t lastDigitEnd(std::string_view text, std::size_t from, std::size_t end) {
    while (end > from && !isDigit(text[end - 1])) --end;
    return end;
}

// Comma numbers and pounds take digits and commas; dollars and percents also allow ".", through
// isAmountCharacter.
bool isCommaNumberCharacter(char character) { return isDigit(character) || character == ','; }
bool isAmountCharacter(char character) { return isCommaNumberCharacter(character) || character == '.'; }

struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    Groups groups;
};

Match matchOf(std::string_view text, std::size_t start, std::size_t end, std::string_view first = {},
              std::string_view second = {}) {
    return {start, end, {text.substr(start, end - start), first, second}};
}

// "([0-9][0-9\,]+[0-9])": in a run of digits and commas, from its first digit
// to its last, with at least one character between them.
std::optional<Match> commaNumber(std::string_view text, std::size_t from) {
    while (from < text.size()) {
        // Leading commas are skipped to reach the run's first digit. The run then goes on through
        // digits and commas, and the match must end at a digit at least three bytes after the
        // start.
        const std::size_t start = runEnd(text, from, [](char c) { return c == ','; });
        const std::size_t end = runEnd(text, start, isCommaNumberCharacter);
        const std::size_t last = lastDigitEnd(text, start, end);
        // For "a,12,3,", the run is "12,3," and the match is "12,3". The text "12" fails, because
        // a digit, a middle character and a digit are needed.
        if (start < end && last >= start + 3) return matchOf(text, start, last, text.substr(start, last - start));
        // Moves past a failed run, or one byte on when the current byte starts no run.
        from = end + (start == end ? 1 : 0);
    }
    return std::nullopt;
}

// "£([0-9\,]*[0-9]+)" and "\$([0-9\.\,]*[0-9]+)": the sign, then its run up
// to the run's last digit.
template <typename Member>
std::optional<Match> signedAmount(std::string_view text, std::size_t from, std::string_view sign, Member isMember) {
    // After each sign comes the run up to its last digit. A sign with no digit after it is skipped
    // for the next sign, and "$1.50." matches "$1.50" and leaves the final point.
    for (auto found = text.find(sign, from); found != std::string_view::npos; found = text.find(sign, found + 1)) {
        const std::size_t start = found + sign.size();
        const std::size_t last = lastDigitEnd(text, start, runEnd(text, start, isMember));
        if (last > start) return matchOf(text, found, last, text.substr(start, last - start));
    }
    return std::nullopt;
}

std::optional<Match> pounds(std::string_view text, std::size_t from) {
    return signedAmount(text, from, "\u00A3", isCommaNumberCharacter);
}
std::optional<Match> dollars(std::string_view text, std::size_t from) {
    return signedAmount(text, from, "$", isAmountCharacter);
}

// "([0-9]+)/([0-9]+)" and "([0-9]+\.[0-9]+)": a digit run, the separator and a
// digit run. A run that fails fails from each of its digits, so matching starts
// at run starts only.
std::optional<Match> digitsAround(std::string_view text, std::size_t from, char separator, bool splitGroups) {
    while (from < text.size()) {
        // Jumps to the next digit run. A run not followed by the separator and a digit is dropped
        // whole, so "1.2.3" matches "1.2", and "3" is then tried alone and does not match.
        const std::size_t start = runEnd(text, from, [](char c) { return !isDigit(c); });
        const std::size_t digitsEnd = runEnd(text, start, isDigit);
        if (start == digitsEnd) break;
        if (digitsEnd + 1 < text.size() && text[digitsEnd] == separator && isDigit(text[digitsEnd + 1])) {
            const std::size_t end = runEnd(text, digitsEnd + 1, isDigit);
            if (!splitGroups) return matchOf(text, start, end, text.substr(start, end - start));
            return matchOf(text, start, end, text.substr(start, digitsEnd - start),
                           text.substr(digitsEnd + 1, end - digitsEnd - 1));
        }
        from = digitsEnd;
    }
    return std::nullopt;
}

std::optional<Match> fraction(std::string_view text, std::size_t from) { return digitsAround(text, from, '/', true); }
std::optional<Match> decimal(std::string_view text, std::size_t from) { return digitsAround(text, from, '.', false); }

// "([0-9\.\,]*[0-9]+%)": a run of digits, points and commas whose last
// character is a digit, followed by "%".
std::optional<Match> percent(std::string_view text, std::size_t from) {
    // Backs up from a "%" that follows a digit over digits, points and commas. It stops at `from`,
    // so it never reaches back into the previous match.
    for (auto sign = text.find('%', from); sign != std::string_view::npos; sign = text.find('%', sign + 1)) {
        if (sign == from || !isDigit(text[sign - 1])) continue;
        std::size_t start = sign - 1;
        while (start > from && isAmountCharacter(text[start - 1])) --start;
        return matchOf(text, start, sign + 1, text.substr(start, sign + 1 - start));
    }
    return std::nullopt;
}

// "[0-9]+(st|nd|rd|th)": a digit run followed by one of the suffixes.
std::optional<Match> ordinal(std::string_view text, std::size_t from) {
    static constexpr std::array<std::string_view, 4> suffixes{"st", "nd", "rd", "th"};
    while (from < text.size()) {
        const std::size_t start = runEnd(text, from, [](char c) { return !isDigit(c); });
        const std::size_t digitsEnd = runEnd(text, start, isDigit);
        if (start == digitsEnd) break;
        // Near the end of the text the substring has fewer than two bytes and matches no suffix.
        // Matching is case-sensitive, so "1ST" is left for the number rule.
        const std::string_view suffix = text.substr(digitsEnd, 2);
        if (std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end()) {
            return matchOf(text, start, digitsEnd + 2, suffix);
        }
        from = digitsEnd;
    }
    return std::nullopt;
}

// "[0-9]+".
std::optional<Match> number(std::string_view text, std::size_t from) {
    // Leading zeros are read away ("007" gives " seven "), and a run too long for int64 reads as
    // zero.
    const std::size_t start = runEnd(text, from, [](char c) { return !isDigit(c); });
    if (start == text.size()) return std::nullopt;
    return matchOf(text, start, runEnd(text, start, isDigit));
}

// `text` into `output` (its capacity kept) with every match of `find`, left to
// right and not overlapping, replaced by transform(groups).
template <typename Find, typename Transform>
void replace(std::string_view text, std::string& output, Find find, Transform transform) {
    output.clear();
    std::size_t copied = 0;
    // Every rule's match is at least one byte long, so each search starts past the last match and
    // the loop ends.
    for (auto match = find(text, 0); match; match = find(text, match->end)) {
        output.append(text.substr(copied, match->start - copied));
        output += transform(match->groups);
        copied = match->end;
    }
    output.append(text.substr(copied));
}

// The number rules, each over the previous one's result, into `output`; the
// two buffers trade places between rules and keep their capacity.
void applyNumberRules(std::string_view text, std::string& output, std::string& scratch) {
    // Comma removal writes straight into `output` before the other rules run. For example,
    // "$1,000.50" becomes "$1000.50", then " 1000 dollars, 50 cents ", and finally spelled words.
    replace(text, output, commaNumber, [](const Groups& groups) { return withoutCharacter(groups[1], ','); });
    const auto apply = [&](auto find, auto transform) {
        replace(output, scratch, find, transform);
        output.swap(scratch);
    };
    apply(pounds, [](const Groups& groups) { return std::string(groups[1]) + " pounds"; });
    apply(dollars, [](const Groups& groups) { return expandDollars(groups[1]); });
    apply(fraction, [](const Groups& groups) {
        return expandFraction(integer(groups[1]).value_or(0), integer(groups[2]).value_or(1));
    });
    apply(decimal, [](const Groups& groups) { return replaceAll(groups[1], ".", " point "); });
    apply(percent, [](const Groups& groups) { return replaceAll(groups[1], "%", " percent"); });
    apply(ordinal, [](const Groups& groups) { return " " + ordinalWords(groups[0]) + " "; });
    // Last, so it also spells out the digits that the dollar rule left behind, for example in " 2
    // dollars, 5 cents ".
    apply(number, [](const Groups& groups) { return expandNumber(integer(groups[0]).value_or(0)); });
}

// No rule matches a space, and each finds the matches before a space as it
// would in the text up to it: the rules over pieces that end after a space
// give the rules over the whole text. Small pieces keep the rules' buffers
// small and in cache; only the result grows with the text.
constexpr std::size_t pieceSize = 16 * 1024;

// Just after the first space `pieceSize` or more bytes on, or the text's end.
std::size_t pieceEnd(std::string_view text, std::size_t start) {
    // A remaining tail of pieceSize bytes or less is one piece, and so is a tail with no space
    // after the mark.
    if (text.size() - start <= pieceSize) return text.size();
    const std::size_t space = text.find(' ', start + pieceSize);
    return space == std::string_view::npos ? text.size() : space + 1;
}

// Room for `needed` and for the rest of the text at the rate of its `done`
// bytes so far, so that a long result moves to a larger buffer early, while
// short, rather than doubling near its end.
void reserveProjected(std::string& result, std::size_t needed, std::size_t done, std::size_t total) {
    if (needed <= result.capacity()) return;
    // For example, if the first 16 KiB of a 1 MiB text gave 20 KiB, it reserves 20 × 64 × 1.125 =
    // 1440 KiB. `done` is never zero, because each piece holds at least one byte.
    const double projected = static_cast<double>(needed) * static_cast<double>(total) / static_cast<double>(done);
    result.reserve(static_cast<std::size_t>(projected * 1.125));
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
        // Each pattern runs over the output of the patterns before it, and matches are joined in
        // by their UTF-8 byte ranges.
        const auto matches = entry->pattern.matches(RegexText(output));
        if (matches.empty()) continue;
        std::string expanded;
        expanded.reserve(output.size());
        std::size_t copied = 0;
        for (const auto& match : matches) {
            const auto& whole = match.whole().utf8;
            expanded.append(output, copied, whole.location - copied);
            expanded += entry->expansion;
            copied = whole.end();
        }
        expanded.append(output, copied);
        output = std::move(expanded);
    }
    return output;
}

// Empty text gives an empty result.
std::string normalizeNumbers(std::string_view text) {
    std::string result;
    std::string piece;
    std::string scratch;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = pieceEnd(text, start);
        applyNumberRules(text.substr(start, end - start), piece, scratch);
        reserveProjected(result, result.size() + piece.size(), end, text.size());
        result += piece;
        start = end;
    }
    return result;
}

std::string cardinalWords(std::int64_t value) {
    // Negated as unsigned: the smallest value has no positive counterpart.
    if (value < 0) return "minus " + words(0 - static_cast<std::uint64_t>(value));
    return words(static_cast<std::uint64_t>(value));
}

// Only the leading digits are read and the suffix is not checked, so "21st" gives "twenty-first"
// and "3th" gives "third". A token without leading digits, or too large for int64, comes back
// unchanged.
std::string ordinalWords(std::string_view token) {
    std::size_t digits = 0;
    while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
    const auto value = integer(token.substr(0, digits));
    return value ? ordinalize(cardinalWords(*value)) : std::string(token);
}

std::string ordinalize(std::string_view words) {
    // Only the word after the last space or hyphen changes: "twenty-one" gives "twenty-first",
    // "forty" gives "fortieth" and "one hundred" gives "one hundredth".
    const auto separator = words.find_last_of(" -");
    const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
    std::string ordinal;
    for (const auto& [cardinal, irregular] : irregularOrdinals) {
        // The cardinals differ, so at most one entry matches.
        if (last == cardinal) ordinal = irregular;
    }
    if (ordinal.empty()) {
        ordinal = last.ends_with('y') ? std::string(last.substr(0, last.size() - 1)) + "ieth" : std::string(last) + "th";
    }
    if (separator == std::string_view::npos || separator == 0) return ordinal;
    return std::string(words.substr(0, separator + 1)) + ordinal;
}

}  // namespace tessaro::LuxTtsEnglishNormalizer
