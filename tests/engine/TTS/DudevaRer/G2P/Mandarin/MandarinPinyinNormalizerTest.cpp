/*
 * Checks the two pinyin readers against tables of input and expected result. parseDigitForm takes
 * letters followed by one tone digit from 1 to 5. It lowercases the letters, turns ü (precomposed
 * or with a combining diaeresis) into v, and gives nullopt for anything else. normalize reads tone
 * marks into a tone number, defaults to 5, and folds ü to v.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using tessaro::MandarinPinyinNormalizer::normalize;
using tessaro::MandarinPinyinNormalizer::parseDigitForm;
using tessaro::MandarinPinyinNormalizer::Syllable;

// The nullopt rows mark the limits: a digit outside 1..5, no digit, no letters, an inner space, a
// tone-marked letter, a fullwidth digit, a trailing combining mark and empty text are all refused.
TEST(MandarinPinyinNormalizerTest, DigitFormReadsLettersAndOneToneDigit) {
    const struct {
        std::string text;
        std::optional<Syllable> expected;
    } cases[] = {
        {"Zi4", Syllable{"zi", 4}},  {"lü3", Syllable{"lv", 3}}, {"LÜ3", Syllable{"lv", 3}},
        {"lu\u03083", Syllable{"lv", 3}}, {"nv3", Syllable{"nv", 3}}, {"a5", Syllable{"a", 5}},
        {"Zhong1", Syllable{"zhong", 1}}, {"zi6", std::nullopt}, {"zi0", std::nullopt},
        {"zi", std::nullopt},        {"4", std::nullopt},        {"zi 4", std::nullopt},
        {"zì4", std::nullopt},       {"", std::nullopt},         {"zi４", std::nullopt},
        {"zi4\u0301", std::nullopt},
    };
    // Streaming the text names the failing row, because each row is checked inside one test.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDigitForm(text), expected) << text;
}

// "ǎà" gives tone 4 and "àǎ" tone 3, so the last mark read sets the tone. An uppercase marked Ā is
// left as it stands with tone 5, and a trailing digit stays in the base because normalize reads
// only marks.
TEST(MandarinPinyinNormalizerTest, ToneMarksGiveTheToneAndTheLaterMarkWins) {
    const struct {
        std::string text;
        Syllable expected;
    } cases[] = {
        {"zhōng", {"zhong", 1}}, {"ma", {"ma", 5}},   {"nǚ", {"nv", 3}},      {"lüè", {"lve", 4}},
        {"\u1E3F", {"m", 2}},     {"Ā", {"Ā", 5}},     {"zhong1", {"zhong1", 5}}, {"ǎà", {"aa", 4}},
        {"àǎ", {"aa", 3}},        {"zho\u0304ng", {"zhong", 1}}, {"ń", {"n", 2}}, {"ǹg", {"ng", 4}},
        {"nü", {"nv", 5}},        {"", {"", 5}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize(text), expected) << text;
}
