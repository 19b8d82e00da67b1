/*
 * Rewrites numbers inside Spanish or French text as words and leaves the text around them as it
 * is. Each language has a pair of regular expressions, built once. One finds number tokens with
 * grouped thousands, a decimal part and a percent sign; the other tells a grouped integer from a
 * decimal point. Each match is split into integer and fraction, read as a cardinal by recursive
 * per-language spelling, then followed by the decimal word, the fraction and the percent words.
 * Values of 10^12 or more, or digits that do not parse, fall back to the match's characters
 * separated by spaces.
 */
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeScalar.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro::RomanceNumberNormalizer {
namespace {

using platform::text::RegularExpression;
using platform::text::UnicodeScalar;

// Integers at or above 10^12 are spelled character by character; both cardinal builders are used
// only below it.
constexpr std::int64_t readingLimit = 1'000'000'000'000;

// Indexed directly by values 0 to 29, each a single word here.
const std::array<const char*, 30> spanishUnits{
    "cero",     "un",           "dos",           "tres",         "cuatro",       "cinco",
    "seis",     "siete",        "ocho",          "nueve",        "diez",         "once",
    "doce",     "trece",        "catorce",       "quince",       "dieciséis",    "diecisiete",
    "dieciocho", "diecinueve",  "veinte",        "veintiún",     "veintidós",    "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete",  "veintiocho",   "veintinueve"};
// Indexed by tens digit; only 3 to 9 are used, since values below 30 come from the units table.
const std::array<const char*, 10> spanishTens{"",        "",        "",        "treinta", "cuarenta",
                                              "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
const std::array<const char*, 10> spanishHundreds{"",           "ciento",      "doscientos",   "trescientos",
                                                  "cuatrocientos", "quinientos", "seiscientos", "setecientos",
                                                  "ochocientos",  "novecientos"};
const std::array<const char*, 20> frenchUnits{"zéro",    "un",       "deux",     "trois",    "quatre",
                                              "cinq",    "six",      "sept",     "huit",     "neuf",
                                              "dix",     "onze",     "douze",    "treize",   "quatorze",
                                              "quinze",  "seize",    "dix-sept", "dix-huit", "dix-neuf"};
// Only tens 2 to 6 are used; 70 to 99 are built from soixante and quatre-vingt.
const std::array<const char*, 7> frenchTens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

struct Rules {
    RegularExpression number;
    RegularExpression groupedInteger;  // digits in groups of three, the whole text
    const char* decimalWord;
    const char* zeroWord;
    const char* percentWords;
};

Rules makeRules(std::string_view groupSeparator, std::string_view percentSuffix, const char* decimalWord,
                const char* zeroWord, const char* percentWords) {
    const std::string separator(groupSeparator);
    const std::string percent(percentSuffix);
    // First alternative: thousands grouped by the separator, with an optional comma decimal part.
    // Second: plain digits with an optional comma or point decimal part. In Spanish, 1.234.567,5%
    // matches whole through the first.
    return {RegularExpression("\\d{1,3}(?:" + separator + "\\d{3})+(?:,\\d+)?" + percent + "|\\d+(?:[,.]\\d+)?" + percent),
            RegularExpression("^\\d{1,3}(" + separator + "\\d{3})+$"), decimalWord, zeroWord, percentWords};
}

const Rules& rules(Language language) {
    // Built on first use and shared after. French groups by point, no-break space, narrow no-break
    // space or space, and allows one of those spaces before %.
    static const Rules spanish = makeRules("[.]", "%?", "coma", "cero", " por ciento");
    static const Rules french = makeRules("[.\\u00A0\\u202F ]", "(?:[\\u00A0\\u202F ]?%)?", "virgule", "zéro",
                                          " pour cent");
    // Any language other than spanish gets the French rules.
    return language == Language::spanish ? spanish : french;
}

std::optional<std::int64_t> parseInteger(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Empty text, trailing non-digits or a value too large for 64 bits give nothing.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

std::string spanishBelowThousand(std::int64_t a) {
    // 100 alone is cien, and 0 reads cero through the units. 345 gives trescientos, then cuarenta
    // y cinco; 200 stops after doscientos because its remainder is 0.
    if (a == 100) return "cien";
    std::string words;
    if (a >= 100) words = spanishHundreds[static_cast<std::size_t>(a / 100)];
    const auto b = static_cast<std::size_t>(a % 100);
    if (a == 0 || b > 0) {
        if (!words.empty()) words += ' ';
        if (b <= 29) {
            words += spanishUnits[b];
        } else {
            words += spanishTens[b / 10];
            if (b % 10 != 0) words += std::string(" y ") + spanishUnits[b % 10];
        }
    }
    return words;
}

std::string spanish(std::int64_t n) {
    if (n < 1000) return spanishBelowThousand(n);
    if (n < 1'000'000) {
        const auto thousands = n / 1000;
        // 1000 is mil, 21000 is veintiún mil, and 1500 is mil quinientos.
        std::string head = thousands == 1 ? "mil" : spanishBelowThousand(thousands) + " mil";
        return n % 1000 == 0 ? head : head + " " + spanishBelowThousand(n % 1000);
    }
    const auto millions = n / 1'000'000;
    // Millions recurse, so 10^9 reads mil millones and 2000000 reads dos millones.
    std::string head = millions == 1 ? "un millón" : spanish(millions) + " millones";
    return n % 1'000'000 == 0 ? head : head + " " + spanish(n % 1'000'000);
}

std::string frenchBelowHundred(std::int64_t a) {
    const auto tens = static_cast<std::size_t>(a / 10);
    const auto units = static_cast<std::size_t>(a % 10);
    if (a < 20) return frenchUnits[static_cast<std::size_t>(a)];
    if (a < 70) {
        // 30 is trente, 21 is vingt et un and 35 is trente-cinq.
        if (units == 0) return frenchTens[tens];
        if (units == 1) return std::string(frenchTens[tens]) + " et un";
        return std::string(frenchTens[tens]) + "-" + frenchUnits[units];
    }
    if (a == 71) return "soixante et onze";
    // 70 to 79 add 10 to the units: 72 is soixante-douze, and 71 is the one with et.
    if (a < 80) return std::string("soixante-") + frenchUnits[units + 10];
    if (a == 80) return "quatre-vingts";
    if (a < 90) return std::string("quatre-vingt-") + frenchUnits[units];
    // 90 to 99 likewise: 91 is quatre-vingt-onze.
    return std::string("quatre-vingt-") + frenchUnits[units + 10];
}

std::string frenchBelowThousand(std::int64_t a) {
    const auto rest = a % 100;
    const auto hundreds = static_cast<std::size_t>(a / 100);
    std::string words;
    if (hundreds == 1) words = "cent";
    // Hundreds take cents only when nothing follows: 200 is deux cents, 201 is deux cent un.
    if (hundreds >= 2) words = std::string(frenchUnits[hundreds]) + (rest == 0 ? " cents" : " cent");
    if (a == 0 || rest > 0) {
        if (!words.empty()) words += ' ';
        words += frenchBelowHundred(rest);
    }
    return words;
}

std::string french(std::int64_t n) {
    if (n < 1000) return frenchBelowThousand(n);
    if (n < 1'000'000) {
        const auto thousands = n / 1000;
        const auto rest = n % 1000;
        std::string head = thousands == 1 ? "mille" : frenchBelowThousand(thousands) + " mille";
        if (rest == 0) return head;
        // 1001 reads mille et un; other thousands read as the count of thousands, then mille, then
        // the rest.
        if (thousands == 1 && rest == 1) return "mille et un";
        return head + " " + frenchBelowThousand(rest);
    }
    if (n < 1'000'000'000) {
        const auto millions = n / 1'000'000;
        std::string head = millions == 1 ? "un million" : french(millions) + " millions";
        return n % 1'000'000 == 0 ? head : head + " " + french(n % 1'000'000);
    }
    // At most 999 here, because values only reach this below readingLimit.
    const auto billions = n / 1'000'000'000;
    std::string head = billions == 1 ? "un milliard" : french(billions) + " milliards";
    return n % 1'000'000'000 == 0 ? head : head + " " + french(n % 1'000'000'000);
}

std::string cardinal(std::int64_t value, Language language) {
    return language == Language::spanish ? spanish(value) : french(value);
}

std::string spacedCharacters(std::string_view text) {
    std::string spaced;
    // Used for matches that cannot be read: each character becomes its own word, 123 giving 1 2 3.
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        if (!spaced.empty()) spaced += ' ';
        spaced += character;
    });
    return spaced;
}

std::string numericCharacters(std::string_view text) {
    std::string digits;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        // Keeps only numeric characters and drops group separators: 1.234 becomes 1234.
        if (UnicodeScalar::hasNumericType(TextCharacters::firstScalar(character))) digits += character;
    });
    return digits;
}

// Leading zeros each read as the zero word, the rest as one cardinal; digits
// beyond 64 bits add nothing.
std::string fractionWords(std::string_view fraction, Language language) {
    const Rules& table = rules(language);
    std::string words;
    // The count of leading zeros, or the whole length when all are zeros: 05 reads cero cinco, and
    // 000 reads as three zero words.
    const auto zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
    for (std::size_t index = 0; index < zeros; ++index) {
        if (!words.empty()) words += ' ';
        words += table.zeroWord;
    }
    const auto rest = fraction.substr(zeros);
    // Fraction digits too long to parse add nothing after the zeros.
    if (const auto value = parseInteger(rest); !rest.empty() && value) {
        if (!words.empty()) words += ' ';
        words += cardinal(*value, language);
    }
    return words;
}

std::string read(std::string_view match, Language language) {
    const Rules& table = rules(language);
    std::string_view number = match;
    const bool isPercentage = number.ends_with('%');
    // The percent sign and any whitespace before it are removed, so French 50 % reads cinquante,
    // with pour cent appended below.
    if (isPercentage) {
        number.remove_suffix(1);
        while (!number.empty()) {
            const auto characters = TextCharacters::characters(number);
            if (!UnicodeScalar::isWhiteSpace(TextCharacters::firstScalar(characters.back()))) break;
            number.remove_suffix(characters.back().size());
        }
    }
    std::string_view integer = number;
    std::optional<std::string_view> fraction;
    const auto split = [&](std::size_t at) {
        integer = number.substr(0, at);
        fraction = number.substr(at + 1);
    };
    // A comma is always the decimal mark. A point is one only when the text is not a grouped
    // integer: French 1.500 reads as 1500, but 1.5 as un virgule cinq.
    if (const auto comma = number.find(','); comma != std::string_view::npos) {
        split(comma);
    } else if (!table.groupedInteger.firstMatch(number)) {
        if (const auto point = number.find('.'); point != std::string_view::npos) split(point);
    }
    const auto value = parseInteger(numericCharacters(integer));
    // The fallback spaces out the whole match, percent sign included.
    if (!value || *value >= readingLimit) return spacedCharacters(match);
    std::string words = cardinal(*value, language);
    if (fraction && !fraction->empty()) {
        words += std::string(" ") + table.decimalWord + " " + fractionWords(*fraction, language);
    }
    if (isPercentage) words += table.percentWords;
    return words;
}

}  // namespace

std::string normalize(std::string_view text, Language language) {
    const std::string wellFormed = TextCharacters::wellFormed(text);
    // Matches are found in the well-formed copy, whose byte offsets the copying below relies on.
    const auto matches = rules(language).number.matches(wellFormed);
    if (matches.empty()) return wellFormed;
    std::string result;
    result.reserve(wellFormed.size() * 2);
    std::size_t copied = 0;
    for (const auto& match : matches) {
        const auto range = match.whole().utf8;
        // Text between matches is copied unchanged; the reserve above allows for output about
        // twice the length of the input.
        result.append(wellFormed, copied, range.location - copied);
        result += read(std::string_view(wellFormed).substr(range.location, range.length), language);
        copied = range.end();
    }
    result.append(wellFormed, copied);
    return result;
}

}  // namespace tessaro::RomanceNumberNormalizer
