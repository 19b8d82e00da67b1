/*
 * Checks mapToEspeak, which rewrites a French IPA transcription using the written word as a guide,
 * and allMatches, a regular-expression helper. The rows show schwas restored from the spelling and
 * ɲ becoming nj where the word has "gne". They also show e and o opened or closed by the letters
 * around them, length added for some circumflex vowels, ɥ read as y, and the liaison tie and
 * h-aspiré mark removed.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchIpaMapping.hpp"

#include <gtest/gtest.h>

namespace tessaro::FrenchPhonology {
namespace {

struct Row {
    std::string ipa;
    std::string word;
    std::string expected;
};

TEST(FrenchIpaMappingTest, MapToEspeak) {
    const std::vector<Row> rows{
        {"pti", "petit", "pəti"},
        {"dmɛ̃", "demain", "dəmɛ̃"},
        {"fnɛtʁ", "fenêtre", "fənɛtʁ"},
        {"stʁ", "set", "sətʁ"},          // three letters: no doubled-letter test
        {"pʁe", "pre", "pʁe"},           // ʁ may stand second in an onset
        {"ɔpsɛʁve", "observer", "ɔbsɛʁve"},
        {"pspt", "obscbt", "bspt"},      // only the first p before t, s or k
        {"bel", "belle", "bɛl"},
        {"teʁ", "terre", "tɛʁ"},
        {"kɔte", "côté", "kote"},
        {"ɔʁtɔɡʁaf", "orthographe", "ɔʁtoɡʁaf"},
        {"pʁɔmnad", "promenade", "pʁɔmnad"},
        {"kɔlɔnə", "colonne", "kɔlɔnə"},
        {"ɔdœʁ", "odeur", "odœʁ"},
        {"nœv", "neuve", "nøv"},
        {"bœf", "bœuf", "bœf"},
        {"œ̃bœ", "x", "œ̃bœ"},           // a nasal œ stays
        {"ʁəvəniʁ", "revenir", "ʁəvniʁ"},
        {"samədi", "samedi", "samdi"},
        {"mɔ̃taɲ", "montagne", "mɔ̃tanj"},
        {"liɲə", "ligne", "linjə"},
        {"liɲ", "lign", "liɲ"},
        {"ɔɲ", "x", "ɔɲ"},
        {"uvʁije", "ouvrier", "uvʁie"},
        {"ɥit", "huit", "yit"},
        {"ɡaʁ", "gare", "ɡaʁ"},
        {"gaʁ", "gare", "ɡaʁ"},
        {"ʼaʁiko", "haricot", "aʁiko"},
        {"le‿zami", "", "lezami"},
        {"pɥisk", "", "pyisk"},
        {"ʒysk", "", "ʒysk"},
        {"lɔʁsk", "", "lɔʁsk"},
        {"kot", "côte", "koːt"},
        {"syʁ", "sûr", "syːʁ"},
        {"flyt", "flûte", "flyːt"},
        {"ʁɔl", "rôle", "ʁɔl"},
        {"ʃato", "château", "ʃato"},
        {"", "", ""},
    };
    for (const auto& [ipa, word, expected] : rows) EXPECT_EQ(mapToEspeak(ipa, word), expected) << ipa << " " << word;
}

TEST(FrenchIpaMappingTest, AllMatches) {
    // Returns the first capture group of each match, not the whole match. A match whose group took
    // nothing adds no entry, and an invalid pattern gives an empty list instead of an exception.
    EXPECT_EQ(allMatches("belle terre", "e(ll|rr)"), (std::vector<std::string>{"ll", "rr"}));
    EXPECT_EQ(allMatches("ab", "(x)?b"), std::vector<std::string>{});
    EXPECT_EQ(allMatches("ab", "("), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaro::FrenchPhonology
