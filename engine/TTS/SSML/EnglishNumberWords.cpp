/*
 * Spells signed 64-bit values as English words. cardinal splits the magnitude into groups by
 * descending scale and spells each group below a thousand, adding "minus" for negatives. ordinal
 * rewrites the ending of cardinal's last word. year reads four-digit values as two pairs of
 * digits. Magnitudes of 10^18 and above become comma-grouped numerals instead of words.
 */
#include "engine/TTS/SSML/EnglishNumberWords.hpp"

#include <array>
#include <string_view>

namespace tessaro::EnglishNumberWords {
namespace {

// Indexed directly by values 0 to 19, and also by the hundreds digit 1 to 9.
constexpr std::array<std::string_view, 20> unitWords{
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};

// Indexed by the tens digit; entries 0 and 1 stay empty because values below 20 use unitWords.
constexpr std::array<std::string_view, 10> tensWords{"",      "",      "twenty",  "thirty", "forty",
                                                     "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::uint64_t value;
    std::string_view word;
};

// Ordered from largest to smallest, so magnitudeWords peels off the largest group first.
constexpr std::array<Scale, 5> scales{{{1'000'000'000'000'000, "quadrillion"},
                                       {1'000'000'000'000, "trillion"},
                                       {1'000'000'000, "billion"},
                                       {1'000'000, "million"},
                                       {1'000, "thousand"}}};

constexpr std::uint64_t firstNumeral = 1'000'000'000'000'000'000;

// Index 0 is empty because ordinal reads only 1 to 19 from this table.
constexpr std::array<std::string_view, 20> ordinalWords{
    "",           "first",      "second",     "third",       "fourth",     "fifth",     "sixth",
    "seventh",    "eighth",     "ninth",      "tenth",       "eleventh",   "twelfth",   "thirteenth",
    "fourteenth", "fifteenth",  "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};

void appendWord(std::string& out, std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
}

// 1 to 999.
void appendBelowThousand(std::string& out, std::uint64_t value) {
    // For example, 342 gives "three hundred", leaving 42, which the tens path turns into
    // "forty-two".
    if (value >= 100) {
        appendWord(out, unitWords[value / 100]);
        out += " hundred";
        value %= 100;
        if (value == 0) return;
    }
    if (value < 20) {
        appendWord(out, unitWords[value]);
        return;
    }
    appendWord(out, tensWords[value / 10]);
    if (value % 10 != 0) {
        out += '-';
        out += unitWords[value % 10];
    }
}

// A comma goes before each digit from which a multiple of three digits remain, so 1234567 gives
// "1,234,567".
std::string groupedNumeral(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        if (index > 0 && (digits.size() - index) % 3 == 0) out += ',';
        out += digits[index];
    }
    return out;
}

std::string magnitudeWords(std::uint64_t value) {
    if (value >= firstNumeral) return groupedNumeral(value);
    if (value == 0) return std::string(unitWords[0]);
    std::string out;
    for (const auto& scale : scales) {
        // A scale above the remaining value is skipped, so zero groups are never spoken: 1,000,005
        // gives "one million five" and 2,001,005 gives "two million one thousand five".
        if (value < scale.value) continue;
        appendBelowThousand(out, value / scale.value);
        appendWord(out, scale.word);
        value %= scale.value;
    }
    if (value > 0) appendBelowThousand(out, value);
    return out;
}

bool endsWith(const std::string& text, std::string_view ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string replacedEnding(std::string words, std::size_t endingLength, std::string_view replacement) {
    words.resize(words.size() - endingLength);
    words += replacement;
    return words;
}

std::string addOrdinalSuffix(std::string words, std::int64_t number) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> teens{
        {{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}}};
    // Negating as unsigned gives the right magnitude even for the lowest int64 value.
    const std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    const std::uint64_t lastTwo = magnitude % 100;
    // Without this case, a value ending in 12 would fall to the last-digit rule, which finds no
    // "two" at the end of "twelve" and gives "twelveth".
    if (lastTwo >= 11 && lastTwo <= 13) {
        const auto& [ending, replacement] = teens[lastTwo - 11];
        if (endsWith(words, ending)) return replacedEnding(std::move(words), ending.size(), replacement);
    }
    // Indexed by the last digit; entries 4, 6 and 7 are empty and take plain "th". Index 0 turns
    // "forty" into "fortieth", while "one hundred" gives "one hundredth". Endings such as
    // "fifteen" fail the "five" test and give "fifteenth".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> lastDigit{
        {{"y", "ieth"}, {"one", "first"}, {"two", "second"}, {"three", "third"}, {"", ""},
         {"five", "fifth"}, {"", ""}, {"", ""}, {"eight", "eighth"}, {"nine", "ninth"}}};
    const auto& [ending, replacement] = lastDigit[magnitude % 10];
    if (!ending.empty() && endsWith(words, ending)) return replacedEnding(std::move(words), ending.size(), replacement);
    return words + "th";
}

}  // namespace

std::string cardinal(std::int64_t value) {
    if (value >= 0) return magnitudeWords(static_cast<std::uint64_t>(value));
    return "minus " + magnitudeWords(0 - static_cast<std::uint64_t>(value));
}

std::string ordinal(std::int64_t value) {
    // 0 is not taken from the table; cardinal gives "zero", which does not end in "y", so the
    // suffix path gives "zeroth".
    if (value >= 1 && value <= 19) return std::string(ordinalWords[static_cast<std::size_t>(value)]);
    return addOrdinalSuffix(cardinal(value), value);
}

std::string year(std::int64_t value) {
    if (value < 1000 || value > 9999) return cardinal(value);
    if (value == 2000) return "two thousand";
    const std::int64_t century = value / 100;
    const std::int64_t rest = value % 100;
    if (rest == 0) return cardinal(century) + " hundred";
    if (value <= 2009 && value >= 2001) return "two thousand " + cardinal(rest);
    // For example, 1905 gives "nineteen oh five", 1800 (by the rest of zero case) gives "eighteen
    // hundred", and 2010 gives "twenty ten".
    if (rest <= 9) return cardinal(century) + " oh " + cardinal(rest);
    return cardinal(century) + " " + cardinal(rest);
}

}  // namespace tessaro::EnglishNumberWords
