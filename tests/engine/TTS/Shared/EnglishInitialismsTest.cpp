/*
 * Pins the initialism rules: a word is a candidate only when it is two to five ASCII capitals, and
 * the letter-name override set is exactly AI and US.
 */
#include "engine/TTS/Shared/EnglishInitialisms.hpp"

#include <gtest/gtest.h>

#include <string>

namespace initialisms = tessaro::EnglishInitialisms;

TEST(EnglishInitialismsTest, IsCandidateForTwoToFiveAsciiCapitals) {
    const struct {
        std::string word;
        bool expected;
    } rows[] = {
        {"AI", true},     {"NASA", true},        {"ABCDE", true}, {"A", false},     {"ABCDEF", false},
        {"Ai", false},    {"A1", false},         {"\u00C9T", false}, {"", false},   {"A'S", false},
        {"NASAs", false}, {"A\u0301B", false},   {"\uFF21\uFF22", false},
    };
    // The accented, combining, full-width, digit and apostrophe rows show that any byte other than
    // an ASCII capital rejects the word.
    for (const auto& row : rows) EXPECT_EQ(initialisms::isCandidate(row.word), row.expected) << row.word;
}

TEST(EnglishInitialismsTest, LetterNameOverridesAreAiAndUs) {
    EXPECT_EQ(initialisms::letterNameOverrides(), (std::set<std::string, std::less<>>{"AI", "US"}));
}
