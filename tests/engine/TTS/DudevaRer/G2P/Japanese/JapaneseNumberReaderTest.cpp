/*
 * Checks that JapaneseNumberReader::hiragana reads digit strings as Japanese numerals in hiragana.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseNumberReader.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(JapaneseNumberReader, ReadsDigitRuns) {
    const struct {
        const char* digits;
        const char* reading;
    } cases[] = {
        {"0", "ゼロ"},
        {"00", "ゼロ"},
        {"000", "ゼロ"},
        {"", ""},
        {",", ""},
        {"10", "じゅう"},
        {"11", "じゅういち"},
        {"20", "にじゅう"},
        {"05", "ご"},
        {"100", "ひゃく"},
        {"101", "ひゃくいち"},
        {"110", "ひゃくじゅう"},
        {"300", "さんびゃく"},
        {"600", "ろっぴゃく"},
        {"800", "はっぴゃく"},
        {"700", "ななひゃく"},
        {"1000", "せん"},
        {"1,000", "せん"},
        {"3000", "さんぜん"},
        {"8010", "はっせんじゅう"},
        {"10000", "いちまん"},
        {"11000", "いちまんいっせん"},
        {"10001000", "いっせんまんいっせん"},
        {"12345", "いちまんにせんさんびゃくよんじゅうご"},
        {"100000000", "いちおく"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"0012", "じゅうに"},
        {"2024", "にせんにじゅうよん"},
        {"100010000", "いちおくいちまん"},
        {"200000005", "におくご"},
    };
    // Commas are skipped, leading zeros are dropped, and any all-zero run reads as ゼロ, while ""
    // and "," read as nothing. 300, 600, 800, 3000 and 8000 take their sound changes, and 10000
    // adds いち where 1000 does not. The ten-digit case comes out digit by digit.
    for (const auto& c : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(c.digits), c.reading) << c.digits;
}

}  // namespace
}  // namespace tessaro
