/*
 * Table tests for RomanceNumberNormalizer::normalize, which spells digit runs in Spanish or French
 * words and copies other text through. The cases cover cardinals up to twelve digits, decimals and
 * percentages, group separators and percent spacing, and longer numbers spelled character by
 * character. They also cover fraction digits past 64 bits and calls made at once from several
 * threads.
 */
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessaro {
namespace {

using RomanceNumberNormalizer::Language;
using RomanceNumberNormalizer::normalize;

struct Row {
    std::string text;
    std::string expected;
};

// The expectation streams each row's text so a failing row can be told apart within the table.
void expectRows(const std::vector<Row>& rows, Language language) {
    for (const auto& [text, expected] : rows) EXPECT_EQ(normalize(text, language), expected) << text;
}

TEST(RomanceNumberNormalizerTest, SpanishCardinals) {
    // Spanish shortens 1 to "un" and 21 to "veintiún", also before mil and millones. 100 alone is
    // "cien" but "ciento" before more digits, 1000 is "mil" without "un", and the dot in "1.000"
    // groups digits.
    expectRows({{"0", "cero"}, {"1", "un"}, {"15", "quince"}, {"21", "veintiún"}, {"29", "veintinueve"},
                {"30", "treinta"}, {"31", "treinta y un"}, {"99", "noventa y nueve"}, {"100", "cien"},
                {"101", "ciento un"}, {"115", "ciento quince"}, {"200", "doscientos"}, {"999", "novecientos noventa y nueve"},
                {"1000", "mil"}, {"1.000", "mil"}, {"1001", "mil un"}, {"2000", "dos mil"}, {"21000", "veintiún mil"},
                {"100000", "cien mil"}, {"101000", "ciento un mil"}, {"1.000.000", "un millón"},
                {"2000000", "dos millones"}, {"21000000", "veintiún millones"}, {"1000001", "un millón un"},
                {"1000000000", "mil millones"}, {"2500000000", "dos mil quinientos millones"},
                {"999999999999", "novecientos noventa y nueve mil novecientos noventa y nueve millones novecientos "
                                 "noventa y nueve mil novecientos noventa y nueve"}},
               Language::spanish);
}

TEST(RomanceNumberNormalizerTest, SpanishDecimalsAndPercentages) {
    // A comma is the decimal sign, so "1,000" is one and three zero digits. Leading fraction zeros
    // are read one by one and the rest as a number: "0,05" gives "cero coma cero cinco" and "2,50"
    // gives "cincuenta". A space before % keeps the sign unread.
    expectRows({{"1,000", "un coma cero cero cero"}, {"3.14", "tres coma catorce"}, {"3,14", "tres coma catorce"},
                {"0,05", "cero coma cero cinco"}, {"2,50", "dos coma cincuenta"}, {"7,000", "siete coma cero cero cero"},
                {"5,00", "cinco coma cero cero"}, {"1.234,5", "mil doscientos treinta y cuatro coma cinco"},
                {"12.345.678", "doce millones trescientos cuarenta y cinco mil seiscientos setenta y ocho"},
                {"50%", "cincuenta por ciento"}, {"50 %", "cincuenta %"}, {"2,5%", "dos coma cinco por ciento"},
                {"1.000%", "mil por ciento"}},
               Language::spanish);
}

TEST(RomanceNumberNormalizerTest, FrenchCardinals) {
    // French joins 21, 61 and 71 with "et". 80 takes its "s" only at the end, "quatre-vingts"
    // against "quatre-vingt-un", and "cents" likewise. 1001 is "mille et un" but 2001 "deux mille
    // un", and a space groups digits as in "3 123".
    expectRows({{"0", "zéro"}, {"1", "un"}, {"17", "dix-sept"}, {"20", "vingt"}, {"21", "vingt et un"},
                {"22", "vingt-deux"}, {"61", "soixante et un"}, {"70", "soixante-dix"}, {"71", "soixante et onze"},
                {"72", "soixante-douze"}, {"79", "soixante-dix-neuf"}, {"80", "quatre-vingts"}, {"81", "quatre-vingt-un"},
                {"90", "quatre-vingt-dix"}, {"91", "quatre-vingt-onze"}, {"99", "quatre-vingt-dix-neuf"},
                {"100", "cent"}, {"101", "cent un"}, {"200", "deux cents"}, {"201", "deux cent un"},
                {"280", "deux cent quatre-vingts"}, {"1000", "mille"}, {"1001", "mille et un"},
                {"2001", "deux mille un"}, {"80000", "quatre-vingts mille"}, {"200000", "deux cents mille"},
                {"1000000", "un million"}, {"3000000", "trois millions"}, {"1000000000", "un milliard"},
                {"2000000001", "deux milliards un"}, {"3 123", "trois mille cent vingt-trois"}},
               Language::french);
}

TEST(RomanceNumberNormalizerTest, FrenchGroupSeparatorsAndPercentSpaces) {
    // A space, a no-break space, a narrow no-break space or a dot each groups French digits, so
    // every spelling gives "un million".
    for (const std::string separator : {" ", "\u00a0", "\u202f", "."}) {
        EXPECT_EQ(normalize("1" + separator + "000" + separator + "000", Language::french), "un million") << separator;
    }
    // French reads % as "pour cent" with no space or any of these three spaces between.
    for (const std::string space : {"", " ", "\u00a0", "\u202f"}) {
        EXPECT_EQ(normalize("2,5" + space + "%", Language::french), "deux virgule cinq pour cent") << space;
    }
    // A comma followed by a space is punctuation, not a decimal sign, so "2 100, 3" reads as two
    // numbers.
    expectRows({{"3.14", "trois virgule quatorze"}, {"0,05", "zéro virgule zéro cinq"},
                {"2 100, 3", "deux mille cent, trois"}, {"1, 2 100", "un, deux mille cent"}},
               Language::french);
}

// Numbers longer than twelve digits are not read. Every character, separators included, is written
// out with single spaces between. Thirteen ones and zeros give the thirteen characters in the
// first row.
TEST(RomanceNumberNormalizerTest, NumbersBeyondTheReadingRangeAreSpacedCharacters) {
    expectRows({{"1000000000000", "1 0 0 0 0 0 0 0 0 0 0 0 0"}, {"1234567890123", "1 2 3 4 5 6 7 8 9 0 1 2 3"},
                {"1.000.000.000.000,5%", "1 . 0 0 0 . 0 0 0 . 0 0 0 . 0 0 0 , 5 %"},
                {"99999999999999999999", "9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9"},
                // Digits of another script match the pattern but are no decimal number to read.
                {"\u0663\u0664", "\u0663 \u0664"}},
               Language::spanish);
    // Each grouping space is kept as a character of its own, so it shows between the two joining
    // spaces as three spaces in a row.
    EXPECT_EQ(normalize("1 000 000 000 000", Language::french), "1   0 0 0   0 0 0   0 0 0   0 0 0");
}

// The fraction after its leading zeros must fit a signed 64-bit value. 9223372036854775807 still
// does and is read in words, while a longer fraction drops all but the words for its leading
// zeros.
TEST(RomanceNumberNormalizerTest, FractionsBeyondSixtyFourBitsGiveOnlyTheirZeroWords) {
    expectRows({{"5,0099999999999999999999", "cinco coma cero cero"},
                {"5,99999999999999999999", "cinco coma "},
                // The largest fraction that fits is read in words, however long.
                {"5,009223372036854775807", "cinco coma cero cero nueve millones doscientos veintitrés mil trescientos "
                                            "setenta y dos millones treinta y seis mil ochocientos cincuenta y cuatro "
                                            "millones setecientos setenta y cinco mil ochocientos siete"}},
               Language::spanish);
}

TEST(RomanceNumberNormalizerTest, TextAroundNumbersIsCopiedThrough) {
    // Only digit runs change. A minus sign stays a plain character, letters next to digits stay
    // attached, and the invalid byte \xff comes back as U+FFFD.
    expectRows({{"sin cifras", "sin cifras"}, {"", ""}, {"COVID19", "COVIDdiecinueve"}, {"-5", "-cinco"},
                {"a 3 b 4", "a tres b cuatro"}, {"x\xff" "1", "x\ufffdun"}},
               Language::spanish);
}

// Eight threads make their first calls at the same moment, alternating the languages, and each
// result is checked against its own index.
TEST(RomanceNumberNormalizerTest, ConcurrentFirstUseIsSafe) {
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (std::size_t index = 0; index < results.size(); ++index) {
        threads.emplace_back([&, index] {
            // Odd indices use French, which reads "21 %" as "pour cent"; Spanish keeps the spaced
            // % unread.
            results[index] = normalize("21 %", index % 2 ? Language::french : Language::spanish);
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t index = 0; index < results.size(); ++index) {
        EXPECT_EQ(results[index], index % 2 ? "vingt et un pour cent" : "veintiún %");
    }
}

}  // namespace
}  // namespace tessaro
