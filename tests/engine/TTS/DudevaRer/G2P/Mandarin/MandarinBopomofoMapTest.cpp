/*
 * Checks the encoder that turns a toneless pinyin base, a tone number and an erhua flag into the
 * voice's symbol string, built from an initial table, a final table and the tone digit. encode
 * returns nullopt when a syllable cannot be expressed. appendEncoded writes to the caller's string
 * only on success. The last test runs every Unihan Mandarin reading through the pinyin normalizer
 * and then the encoder, catching table slips against real data.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"
#include "tests/support/UnihanReadings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace Bopomofo = tessaro::MandarinBopomofoMap;

// The rows cover zero-initial syllables such as yi, wu and yuan, and u after j, q and x as well as
// lv. zi, ci and si share one final, while shi, chi and ri share another. Syllabic m and n encode,
// and erhua adds ㄦ before the tone. Tones 0 and 6 both leave the digit off. Empty, unknown and
// over-long bases give nullopt.
TEST(MandarinBopomofoMapTest, EncodesInitialFinalAndTone) {
    const struct {
        std::string syllable;
        std::int64_t tone;
        bool erhua;
        std::optional<std::string> expected;
    } cases[] = {
        {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"},   {"zi", 3, false, "ㄗㄭ3"},
        {"yi", 1, false, "ㄧ1"},      {"lv", 3, false, "ㄌㄩ3"},    {"jue", 2, false, "ㄐ月2"},
        {"gui", 4, false, "ㄍ为4"},   {"liu", 2, false, "ㄌ又2"},   {"hua", 1, true, "ㄏ穵ㄦ1"},
        {"er", 2, false, "ㄦ2"},      {"yuan", 2, false, "元2"},    {"m", 2, false, "ㄇ2"},
        {"n", 2, false, "ㄋ2"},       {"ng", 2, false, std::nullopt}, {"zhong", 0, false, "ㄓ中"},
        {"zhong", 6, false, "ㄓ中"},  {"", 1, false, std::nullopt}, {"wu", 3, false, "ㄨ3"},
        {"qu", 4, false, "ㄑㄩ4"},    {"ri", 4, false, "ㄖ十4"},    {"un", 1, false, std::nullopt},
        {"er", 2, true, "ㄦㄦ2"},     {"juan", 3, false, "ㄐ元3"},  {"xun", 2, false, "ㄒ云2"},
        {"cun", 1, false, "ㄘ文1"},   {"si", 1, false, "ㄙㄭ1"},    {"chi", 1, false, "ㄔ十1"},
        {"ci", 2, false, "ㄘㄭ2"},    {"iu", 1, false, std::nullopt}, {"ui", 1, false, std::nullopt},
        {"a", 5, false, "ㄚ5"},       {"wen", 2, false, "文2"},     {"yong", 3, false, "用3"},
        {"yongx", 3, false, std::nullopt}, {"zhongzhongzhongzhong", 1, false, std::nullopt},
    };
    for (const auto& [syllable, tone, erhua, expected] : cases) {
        EXPECT_EQ(Bopomofo::encode(syllable, tone, erhua), expected) << syllable << tone;
    }
}

TEST(MandarinBopomofoMapTest, AppendLeavesTheOutputAloneWhenNothingEncodes) {
    std::string out = "ㄋㄧ2";
    // bng has no encoding, so the call returns false and leaves the existing text untouched. A
    // successful call appends after that text.
    EXPECT_FALSE(Bopomofo::appendEncoded(out, "bng", 1, false));
    EXPECT_EQ(out, "ㄋㄧ2");
    EXPECT_TRUE(Bopomofo::appendEncoded(out, "hao", 3, false));
    EXPECT_EQ(out, "ㄋㄧ2ㄏㄠ3");
}

TEST(MandarinBopomofoMapTest, TablesHoldTheVoiceSymbolSet) {
    // The counts pin the table sizes, so adding or dropping an entry fails here.
    EXPECT_EQ(Bopomofo::initialMap().size(), 21u);
    EXPECT_EQ(Bopomofo::finalMap().size(), 38u);
    EXPECT_EQ(Bopomofo::allowedPunctuation().size(), 15u);
    EXPECT_TRUE(Bopomofo::allowedPunctuation().contains("\u2014"));
    EXPECT_TRUE(Bopomofo::allowedPunctuation().contains(" "));
    // The fullwidth comma is outside the set, although the em dash and a plain space are in it.
    EXPECT_FALSE(Bopomofo::allowedPunctuation().contains("，"));
}

// A slip in any table shows as a real reading that no longer encodes.
TEST(MandarinBopomofoMapTest, EveryUnihanReadingEncodesButTheInterjections) {
    // The readings come from an installed Unihan data file, and the test stops early if that file
    // is absent.
    ASSERT_TRUE(std::filesystem::exists(testsupport::unihanReadingsFile)) << "install Debian's unicode-data";
    std::set<std::string> readings;
    for (const auto& [codePoint, list] : testsupport::unihanMandarinReadings()) readings.insert(list.begin(), list.end());
    ASSERT_GT(readings.size(), 1000u);
    std::set<std::string> failing;
    for (const auto& reading : readings) {
        // Each reading is first normalized to a base and a tone. It counts as failing if either
        // the plain form or the erhua form cannot encode.
        const auto syllable = tessaro::MandarinPinyinNormalizer::normalize(reading);
        for (const bool erhua : {false, true}) {
            if (!Bopomofo::encode(syllable.base, syllable.tone, erhua)) failing.insert(reading);
        }
    }
    // The voice has no symbols for the interjections 噷 hm, 哼 hng, 呣 m̀, 哟 yo, 欸 ê and 嗯 ng, nor for
    // the rare reading wòng of 𥦷.
    const std::set<std::string> interjections{"hm",  "hng", "m\u0300", "wòng", "yo",   "yō",  "ê\u0304",
                                              "ê\u030C", "ế",  "ề",      "ńg",   "ňg",   "ǹg"};
    // The failing set must equal the interjection list exactly, so a new failure and a newly
    // encoding interjection both break the test.
    EXPECT_EQ(failing, interjections);
}
