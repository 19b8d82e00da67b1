/*
 * Checks applyLiaison, which gives a word's phonemes the linking consonant its spelling allows,
 * and startsWithVowel, which tests whether the next word can take one. Many words ending in s, x
 * or z link with z, and d or t links with t. "neuf" links with v, and a few words link with n or
 * p. Others, such as "amis", "lapin" or "chat", stay as they are.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchLiaison.hpp"

#include <gtest/gtest.h>

namespace tessaro::FrenchPhonology {
namespace {

struct Row {
    std::string word;
    std::string phonemes;
    std::string expected;
};

TEST(FrenchLiaisonTest, ApplyLiaison) {
    const std::vector<Row> rows{
        {"les", "le", "lez"},        {"deux", "dø", "døz"},       {"nez", "ne", "nez"},
        {"amis", "ami", "ami"},      {"vous", "vu", "vuz"},       {"plus", "ply", "plyz"},
        {"prés", "pʁe", "pʁe"},      {"six", "sis", "siz"},       {"dix", "dˈis", "dˈiz"},
        {"classes", "klas", "klasz"}, {"os", "ɔs", "ɔs"},          {"un", "œ̃", "œ̃n"},
        {"bien", "bjɛ̃", "bjɛ̃n"},    {"lapin", "lapɛ̃", "lapɛ̃"},  {"bon", "bɔn", "bɔn"},
        {"petit", "pətˈi", "pətˈit"}, {"est", "ɛ", "ɛt"},          {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
        {"avait", "avɛ", "avɛt"},    {"parlent", "paʁl", "paʁlt"}, {"souvent", "suvɑ̃", "suvɑ̃"},
        {"sept", "sɛt", "sɛt"},      {"chat", "ʃa", "ʃa"},         {"neuf", "nœf", "nœv"},
        {"trop", "tʁo", "tʁop"},     {"beaucoup", "boku", "bokup"}, {"coup", "ku", "ku"},
        {"l'est", "ɛ", "ɛ"},  // without its apostrophe "lest" links with nothing
        {"ami", "ami", "ami"},        {"", "le", "le"},
        {"les", "ˈˌ", "ˈˌ"},         {"les", "", ""},
    };
    for (const auto& [word, phonemes, expected] : rows) {
        EXPECT_EQ(applyLiaison(word, phonemes), expected) << word << " " << phonemes;
    }
}

// Stress marks are skipped before the test. w and j count as vowel starts but ɥ does not, and
// marks alone are no vowel.
TEST(FrenchLiaisonTest, StartsWithVowel) {
    EXPECT_TRUE(startsWithVowel("ˈami"));
    EXPECT_TRUE(startsWithVowel("wazo"));
    EXPECT_TRUE(startsWithVowel("jɛʁ"));
    EXPECT_TRUE(startsWithVowel("ˌœ̃"));
    EXPECT_FALSE(startsWithVowel("ɥit"));
    EXPECT_FALSE(startsWithVowel(""));
    EXPECT_FALSE(startsWithVowel("ˈ"));
    EXPECT_FALSE(startsWithVowel("ʃa"));
}

}  // namespace
}  // namespace tessaro::FrenchPhonology
