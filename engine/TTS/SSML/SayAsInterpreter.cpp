/*
 * Turns a short say-as text into English words. interpret repairs the UTF-8 of its three inputs
 * and folds the interpret-as value to a trimmed, lower-case key. dispatch then trims the content
 * and hands it to one reader. Most readers strip the text to digits, parse a 64-bit whole number
 * and pass it to EnglishNumberWords. Dates and times pull several numbers out with precompiled
 * patterns and join their words with single spaces. When a reader cannot parse what it needs, it
 * returns the text it was given rather than failing.
 */
#include "engine/TTS/SSML/SayAsInterpreter.hpp"

#include "engine/TTS/SSML/EnglishNumberWords.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace tessaro::SayAsInterpreter {
namespace {

using platform::text::RegularExpression;
using platform::text::UnicodeText;

std::string_view trimmed(std::string_view text) { return UnicodeText::trimHorizontalWhitespace(text); }

// Gates the byte-wise fast paths below, since in pure ASCII every byte is a whole character.
bool isAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

bool isAsciiDigit(char byte) { return byte >= '0' && byte <= '9'; }

// An optional sign and one or more ASCII digits, within 64 bits.
std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::ranges::all_of(digits, isAsciiDigit)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The characters whose first scalar has a numeric type, and hyphen-minus when asked.
std::string numberCharacters(std::string_view text, bool keepHyphens) {
    std::string kept;
    // ASCII text takes the byte loop, which keeps only 0 to 9. Other text is walked character by
    // character and tested on its first scalar, so a non-ASCII digit may be kept here and then
    // refused by parseWholeNumber. For example, "1,234" becomes "1234". With hyphens kept, "-5"
    // stays "-5", and "1-2" stays "1-2" and then fails to parse.
    if (isAscii(text)) {
        for (char byte : text) {
            if (isAsciiDigit(byte) || (keepHyphens && byte == '-')) kept += byte;
        }
        return kept;
    }
    for (std::string_view character : TextCharacters::characters(text)) {
        if ((keepHyphens && character == "-") ||
            platform::text::UnicodeScalar::hasNumericType(TextCharacters::firstScalar(character))) {
            kept += character;
        }
    }
    return kept;
}

// Joins with single spaces and no space at either end; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::string interpretCardinal(std::string_view text) {
    // Hyphens survive so a negative value keeps its sign; text with no digits, or with a hyphen
    // between digits, comes back unchanged.
    const auto number = parseWholeNumber(numberCharacters(text, true));
    return number ? EnglishNumberWords::cardinal(*number) : std::string(text);
}

std::string interpretOrdinal(std::string_view text) {
    // Hyphens are dropped here, so a minus sign is ignored and suffix letters fall away: "21st"
    // parses as 21.
    const auto number = parseWholeNumber(numberCharacters(text, false));
    return number ? EnglishNumberWords::ordinal(*number) : std::string(text);
}

// Parses from the trimmed text but falls back to the content as given, surrounding whitespace
// included.
std::string interpretYearText(std::string_view working, std::string_view content) {
    const auto number = parseWholeNumber(numberCharacters(working, false));
    return number ? EnglishNumberWords::year(*number) : std::string(content);
}

// Names each single-byte ASCII digit in turn and skips every other character, so "4a2" gives "four
// two" and text with no digits gives an empty string.
std::string interpretDigits(std::string_view text) {
    static constexpr std::array<std::string_view, 10> digitWords{"zero", "one", "two",   "three", "four",
                                                                 "five", "six", "seven", "eight", "nine"};
    std::vector<std::string> words;
    for (std::string_view character : TextCharacters::characters(text)) {
        if (character.size() == 1 && isAsciiDigit(character[0])) words.emplace_back(digitWords[character[0] - '0']);
    }
    return joined(words);
}

// Non-digits are removed first, then each digit is named: "555-0100" reads "five five five zero
// one zero zero".
std::string interpretTelephone(std::string_view text) { return interpretDigits(numberCharacters(text, false)); }

// Every character, as TextCharacters splits them, becomes its own word: "ABC" gives "A B C".
std::string interpretCharacters(std::string_view text) {
    std::vector<std::string> items;
    for (std::string_view character : TextCharacters::characters(text)) items.emplace_back(character);
    return joined(items);
}

// Empty pieces are dropped, so "1//2" and "/1/2/" both give "1" and "2". The loop ends once start
// has passed the end of the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Halves and quarters get their own nouns. Any other denominator is read as an ordinal, with an
// 's' added unless the numerator is 1. So 1/2 gives "one half" and 3/4 gives the cardinal of 3
// then " quarters". 2/3 gives the cardinal of 2, a space, and the ordinal of 3 plus 's'.
std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? "one half" : EnglishNumberWords::cardinal(numerator) + " halves";
    if (denominator == 4) return numerator == 1 ? "one quarter" : EnglishNumberWords::cardinal(numerator) + " quarters";
    std::string words = EnglishNumberWords::cardinal(numerator) + " " + EnglishNumberWords::ordinal(denominator);
    if (numerator != 1) words += 's';
    return words;
}

// Needs exactly two non-empty pieces around '/', each a whole number after trimming, and a
// denominator above zero; the numerator may be zero or negative.
std::optional<std::string> parseFractionPart(std::string_view part) {
    const auto pieces = split(part, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = parseWholeNumber(trimmed(pieces[0]));
    const auto denominator = parseWholeNumber(trimmed(pieces[1]));
    if (!numerator || !denominator || *denominator <= 0) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

std::string interpretFraction(std::string_view text) {
    std::string spaced(text);
    // A '+' counts as a space, so "1+1/2" reads like "1 1/2": a whole number and a fraction give
    // the cardinal of 1, " and ", then "one half". Anything else is tried as a plain fraction and
    // then returned unchanged.
    std::ranges::replace(spaced, '+', ' ');
    const auto pieces = split(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseWholeNumber(pieces[0]);
        const auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction) return EnglishNumberWords::cardinal(*whole) + " and " + *fraction;
    }
    if (auto fraction = parseFractionPart(text)) return *fraction;
    return std::string(text);
}

// Dates and times.

const std::array<std::string_view, 13> monthNames{"",     "January", "February",  "March",   "April",
                                                  "May",  "June",    "July",      "August",  "September",
                                                  "October", "November", "December"};

const RegularExpression& digitPattern() {
    static const RegularExpression pattern("\\d+");
    return pattern;
}

const RegularExpression& minutePattern() {
    static const RegularExpression pattern("(\\d+)'");
    return pattern;
}

// Digits followed by a double quote, the seconds part of a duration; minutePattern takes digits
// followed by an apostrophe.
const RegularExpression& secondPattern() {
    static const RegularExpression pattern("(\\d+)\\\"");
    return pattern;
}

// Every digit run in order, whatever separates them: "12/25/2024" gives 12, 25 and 2024. A run
// that parseWholeNumber refuses is skipped, which moves the later components down one place.
std::vector<std::int64_t> extractDateComponents(std::string_view text) {
    std::vector<std::int64_t> components;
    for (const auto& match : digitPattern().matches(text)) {
        const auto range = match.whole().utf8;
        if (auto number = parseWholeNumber(text.substr(range.location, range.length))) components.push_back(*number);
    }
    return components;
}

// The empty entry at index 0 of monthNames lets a month number index the table directly once the
// range 1 to 12 is checked.
std::optional<std::string> monthName(std::int64_t month) {
    if (month < 1 || month > 12) return std::nullopt;
    return std::string(monthNames[static_cast<std::size_t>(month)]);
}

// Each group is a component index and how it reads.
enum class Reading { month, ordinal, year };
// format is the key a caller's format value is matched against; groups says which component each
// word comes from and how it is read.
struct DateLayout {
    std::string_view format;
    std::vector<std::pair<std::size_t, Reading>> groups;
};

const std::vector<DateLayout>& dateLayouts() {
    static const std::vector<DateLayout> layouts{
        {"mdy", {{0, Reading::month}, {1, Reading::ordinal}, {2, Reading::year}}},
        {"dmy", {{0, Reading::ordinal}, {1, Reading::month}, {2, Reading::year}}},
        {"ymd", {{0, Reading::year}, {1, Reading::month}, {2, Reading::ordinal}}},
        {"md", {{0, Reading::month}, {1, Reading::ordinal}}},
        {"dm", {{0, Reading::ordinal}, {1, Reading::month}}},
        {"y", {{0, Reading::year}}},
        {"m", {{0, Reading::month}}},
        {"d", {{0, Reading::ordinal}}},
    };
    return layouts;
}

// Empty when there are too few components or the month is out of range.
std::string formatDate(const std::vector<std::int64_t>& components, std::string_view format) {
    const auto& layouts = dateLayouts();
    auto layout = std::ranges::find(layouts, format, &DateLayout::format);
    // An unknown format falls back to the first layout, mdy.
    if (layout == layouts.end()) layout = layouts.begin();
    // Spare components are ignored, and too few give an empty result. A month outside 1 to 12 also
    // gives an empty result: mdy over 13, 1, 2024 comes back empty, so interpretDate returns the
    // text unchanged.
    if (components.size() < layout->groups.size()) return {};
    std::vector<std::string> words;
    for (const auto& [index, reading] : layout->groups) {
        const std::int64_t value = components[index];
        switch (reading) {
            case Reading::month: {
                auto name = monthName(value);
                if (!name) return {};
                words.push_back(std::move(*name));
                break;
            }
            case Reading::ordinal: words.push_back(EnglishNumberWords::ordinal(value)); break;
            case Reading::year: words.push_back(EnglishNumberWords::year(value)); break;
        }
    }
    return joined(words);
}

std::string interpretDate(std::string_view text, std::optional<std::string_view> format) {
    const auto components = extractDateComponents(text);
    if (components.empty()) return std::string(text);
    // The format is lower-cased so "DMY" finds the dmy layout; with no format the date reads as
    // month, day, year.
    const std::string key = format ? UnicodeText::lowercased(*format) : std::string("mdy");
    std::string words = formatDate(components, key);
    return words.empty() ? std::string(text) : words;
}

std::string interpretClockTime(std::string_view text) {
    std::vector<std::int64_t> numbers;
    // Pieces that do not parse are skipped, so at least two numbers must survive. Any third
    // number, such as seconds, is not read, and no range is checked.
    for (std::string_view part : split(text, ':')) {
        if (auto number = parseWholeNumber(trimmed(part))) numbers.push_back(*number);
    }
    if (numbers.size() < 2) return std::string(text);
    const std::int64_t hour = numbers[0];
    const std::int64_t minute = numbers[1];
    // On the hour the minutes become "o'clock". Minutes 1 to 9 get "oh" before them, so 7:05 reads
    // as the cardinal of 7, "oh", then the cardinal of 5.
    if (minute == 0) return EnglishNumberWords::cardinal(hour) + " o'clock";
    const char* separator = minute >= 1 && minute <= 9 ? " oh " : " ";
    return EnglishNumberWords::cardinal(hour) + separator + EnglishNumberWords::cardinal(minute);
}

// Gives 0 when the pattern does not match or its number will not parse, which interpretDuration
// treats as no value.
std::int64_t firstCapturedNumber(const RegularExpression& pattern, std::string_view text) {
    const auto match = pattern.firstMatch(text);
    if (!match) return 0;
    const auto range = match->group(1)->utf8;
    return parseWholeNumber(text.substr(range.location, range.length)).value_or(0);
}

std::string interpretDuration(std::string_view text) {
    const std::int64_t minutes = firstCapturedNumber(minutePattern(), text);
    const std::int64_t seconds = firstCapturedNumber(secondPattern(), text);
    std::vector<std::string> groups;
    // Each part is kept only from 1 up, with a singular noun for exactly 1. So 3'20" gives the
    // cardinal of 3 plus " minutes", then the cardinal of 20 plus " seconds". With neither part,
    // the text comes back unchanged.
    if (minutes >= 1) groups.push_back(EnglishNumberWords::cardinal(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) groups.push_back(EnglishNumberWords::cardinal(seconds) + (seconds == 1 ? " second" : " seconds"));
    return groups.empty() ? std::string(text) : joined(groups);
}

std::string interpretTime(std::string_view text) {
    // A quote mark wins over a colon, so text with both is read as a duration; text with neither
    // is left as it is.
    if (text.find_first_of("'\"") != std::string_view::npos) return interpretDuration(text);
    if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
    return std::string(text);
}

// ASCII keys are trimmed first and lower-cased by adding 32 to A to Z; other keys go through
// UnicodeText. Either way " Cardinal " becomes "cardinal".
std::string lowercasedKey(std::string_view interpretAs) {
    if (!isAscii(interpretAs)) return std::string(trimmed(UnicodeText::lowercased(interpretAs)));
    std::string key(trimmed(interpretAs));
    std::ranges::transform(key, key.begin(), [](char byte) { return byte >= 'A' && byte <= 'Z' ? byte + 32 : byte; });
    return key;
}

std::string dispatch(std::string_view content, std::string_view key, std::optional<std::string_view> format) {
    // Readers get the trimmed content, but an unknown key returns the content untrimmed.
    // "spell-out" and "number" are aliases of "characters" and "cardinal".
    const std::string_view text = trimmed(content);
    if (key == "characters" || key == "spell-out") return interpretCharacters(text);
    if (key == "cardinal" || key == "number") return interpretCardinal(text);
    if (key == "ordinal") return interpretOrdinal(text);
    if (key == "year") return interpretYearText(text, content);
    if (key == "digits") return interpretDigits(text);
    if (key == "date") return interpretDate(text, format);
    if (key == "time") return interpretTime(text);
    if (key == "telephone") return interpretTelephone(text);
    if (key == "fraction") return interpretFraction(text);
    return std::string(content);
}

}  // namespace

std::string interpret(std::string_view content, std::string_view interpretAs, std::optional<std::string_view> format) {
    // Content, key and format are each made well-formed before any reading, so every reader and
    // every key comparison works on valid UTF-8.
    const std::string validContent = TextCharacters::wellFormed(content);
    const std::string key = lowercasedKey(TextCharacters::wellFormed(interpretAs));
    if (!format) return dispatch(validContent, key, std::nullopt);
    const std::string validFormat = TextCharacters::wellFormed(*format);
    return dispatch(validContent, key, validFormat);
}

}  // namespace tessaro::SayAsInterpreter
