/*
 * Checks the steps before a Japanese reading. foldingHalfWidthForms turns half-width katakana into
 * full-width forms, voicing marks included. It turns a full-width tilde into a wave dash only
 * before a digit. normalize also reads digit ranges and numbers in hiragana, each reading led by a
 * space.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseCutletNormalization.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

struct Case {
    const char* input;
    const char* output;
};

TEST(JapaneseCutletNormalization, FoldsHalfWidthForms) {
    const Case cases[] = {
        {"ｶﾞｷﾞｸﾞ", "ガギグ"}, {"ｱｲｳ！", "アイウ！"}, {"～3", "〜3"},   {"～a", "～a"},
        {"あ～", "あ～"},       {"abc", "abc"},       {"ﾊﾟﾝ。", "パン。"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(c.input), c.output) << c.input;
}

TEST(JapaneseCutletNormalization, ReadsRangesAndNumbers) {
    const Case cases[] = {
        {"3〜5", " さんから ご"},
        {"3～5", " さんから ご"},
        {"あ〜", "あ〜"},
        {"～a", "~a"},
        {"１２時", " じゅうに時"},
        {"2024年", " にせんにじゅうよん年"},
        {"ㇰ", "ク"},
        {"12,000", " じゅうに, ゼロ"},
        {"〜5\u0301", "〜5\u0301"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(JapaneseCutlet::normalize(c.input), c.output) << c.input;
}

// A digit followed by a combining mark is two scalars and so no digit, and a kanji numeral is not
// one either.
TEST(JapaneseCutletNormalization, DecimalDigitIsOneScalar) {
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("7"));
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("٣"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("7\u0301"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("五"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit(""));
}

}  // namespace
}  // namespace tessaro
