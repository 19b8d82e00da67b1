/*
 * Checks romajiWord, which turns a token of surface, hiragana reading and category number into
 * phonemes, and the kana helpers it relies on. The rows show ん changing with the sound after it, っ
 * becoming ʔ, and ゞ repeating the previous kana voiced. Small kana or marks with nothing before
 * them give nothing.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseCutlet.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using JapaneseCutlet::romajiWord;

// Wraps a hiragana string in a token with surface 語 and category 6, so the rows exercise the
// reading path.
std::string reading(const char* hira) { return romajiWord({"語", hira, 6}); }

TEST(JapaneseCutlet, ReadsHiraganaReadings) {
    const struct {
        const char* hira;
        const char* phonemes;
    } cases[] = {
        {"きゃく", "kʲakɯ"},       {"がっこう", "ɡaʔkoɯ"},    {"せんぱい", "sempai"},  {"りんご", "ɾʲiŋɡo"},
        {"こんにちは", "koɲɲiʨiha"}, {"ほん", "hoɴ"},          {"らーめん", "ɾaːmeɴ"},  {"ぁ", ""},
        {"ちぇ", "ʨe"},             {"ぢぇ", "ʥe"},           {"っぁ", ""},           {"あっ", "aʔ"},
        {"はゞ", "haba"},           {"はゝ", "haは"},         {"々", ""},              {"ゞ", ""},
        {"さ〃", "sa"},             {"かんさ", "kaɴsa"},      {"かんた", "kanta"},     {"かんちゃ", "kaɲʨa"},
        {"かん★", "kaɴ"},           {"", ""},                {"ゔぁ", "va"},          {"くぁ", "kᵝa"},
    };
    for (const auto& c : cases) EXPECT_EQ(reading(c.hira), c.phonemes) << c.hira;
}

// A Latin-only surface is returned as written, while a mixed surface is read from its reading.
// Category 3 punctuation becomes a full stop or curly quotes, and the kanji token in category 2
// gives nothing.
TEST(JapaneseCutlet, SurfaceAndCategoryRules) {
    EXPECT_EQ(romajiWord({"ABC", "えーびーしー", 6}), "ABC");
    EXPECT_EQ(romajiWord({"", "", 6}), "");
    EXPECT_EQ(romajiWord({"A\r\nB", "", 2}), "A\r\nB");
    EXPECT_EQ(romajiWord({"Aか", "えーか", 6}), "eːka");
    EXPECT_EQ(romajiWord({"。", "", 3}), ".");
    EXPECT_EQ(romajiWord({"「★」", "", 3}), "\u201C★\u201D");
    EXPECT_EQ(romajiWord({"東京", "とうきょう", 2}), "");
}

TEST(JapaneseCutlet, KatakanaToHiraganaAndVoicing) {
    // Only kana with a hiragana counterpart change: ヶ becomes ゖ, while ヷ and the marks stay.
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("カタカナ"), "かたかな");
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ヴァ"), "ゔぁ");
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ヷーヽヾヶ"), "ヷーヽヾゖ");
    EXPECT_EQ(JapaneseCutlet::addDakuten("か"), "が");
    EXPECT_EQ(JapaneseCutlet::addDakuten("ほ"), "ぼ");
    EXPECT_EQ(JapaneseCutlet::addDakuten("ま"), std::nullopt);
}

// A small kana is read together with the one before it, so き before ゃ gives nothing and ゃ after き
// gives kʲa.
TEST(JapaneseCutlet, SingleMappingLooksAtBothNeighbours) {
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "き", "ゃ"), "");
    EXPECT_EQ(JapaneseCutlet::singleMapping("き", "ゃ", std::nullopt), "kʲa");
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ん", "き"), "ŋ");
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ん", "に"), "ɲ");
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ん", "や"), "ɴ");
    EXPECT_EQ(JapaneseCutlet::singleMapping(std::nullopt, "ゝ", std::nullopt), "");
}

}  // namespace
}  // namespace tessaro
