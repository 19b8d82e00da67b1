/*
 * Tests the word phonemizer on single words under each stress mode, and checks decomposed and
 * uppercase accents. It also tests foldForeign, which reduces letters that Spanish lacks. Each
 * table row holds one word with its expected primary, secondary and unstressed strings, and all
 * three modes are checked for every row.
 */
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishWordPhonemizer.hpp"

#include <gtest/gtest.h>

namespace tessaro::SpanishG2P {
namespace {

// Expected output of one word under Stress::primary, Stress::secondary and Stress::none. The rows
// show the modes differ in more than the mark. Primary may place several marks: rápidamente gets
// two ˈ, and electricidad gets ˌ ˌ ˈ. Secondary keeps a single ˌ. A stressed e before n and a
// consonant reads ɛ only under primary, as in centro, cliente and gente.
struct Row {
    std::string word;
    std::string primary;
    std::string secondary;
    std::string none;
};

TEST(SpanishWordPhonemizerTest, WordsWithEachStress) {
    // Two rows are edge cases. pst has no vowel and gets no mark in any mode, and the empty word
    // gives empty output in every mode. The last rows show foreign letters being folded or dropped
    // before the rules run.
    const std::vector<Row> rows{
        {"hola", "ˈola", "ˌola", "ola"},
        {"cómo", "kˈomo", "kˌomo", "komo"},
        {"estás", "estˈas", "estˌas", "estas"},  // s.t split, accent on the last syllable
        {"aire", "ˈIɾe", "ˌIɾe", "Iɾe"},
        {"auto", "ˈWto", "ˌWto", "Wto"},
        {"hoy", "ˈoɪ", "ˌoɪ", "oɪ"},
        {"rey", "rˈA", "rˌA", "rA"},
        {"muy", "mˈuj", "mˌuj", "muj"},
        {"buey", "bwˈA", "bwˌA", "bwA"},
        {"ahora", "aˈoɾa", "aˌoɾa", "aoɾa"},  // the medial h keeps the vowels apart
        {"perro", "pˈero", "pˌero", "pero"},
        {"honra", "ˈonra", "ˌonra", "onra"},
        {"pero", "pˈeɾo", "pˌeɾo", "peɾo"},
        {"guerra", "ɡˈera", "ɡˌera", "ɡera"},
        {"pingüino", "pinɡwˈino", "pinɡwˌino", "pinɡwino"},
        {"ring", "rˈiŋ", "rˌiŋ", "riŋ"},
        {"xilófono", "ksilˈofono", "ksilˌofono", "ksilofono"},
        {"chico", "ʧˈiko", "ʧˌiko", "ʧiko"},
        {"centro", "θˈɛntɾo", "θˌentɾo", "θentɾo"},
        {"bien", "bjˈen", "bjˌen", "bjen"},
        {"cliente", "kliˈɛnte", "kliˌente", "kliente"},
        {"riendo", "riˈɛndo", "riˌendo", "riendo"},
        {"ciudad", "θjudˈad", "θjudˌad", "θjudad"},
        {"cuidado", "kwidˈado", "kwidˌado", "kwidado"},
        {"tiene", "tjˈene", "tjˌene", "tjene"},
        {"pst", "pst", "pst", "pst"},
        {"y", "ˈi", "ˌi", "i"},
        {"rápidamente", "rˈapidamˈente", "rˌapidamente", "rapidamente"},
        {"electricidad", "ˌelektɾˌiθidˈad", "elektɾiθidˌad", "elektɾiθidad"},
        {"quiero", "kjˈeɾo", "kjˌeɾo", "kjeɾo"},
        {"guitarra", "ɡitˈara", "ɡitˌara", "ɡitara"},
        {"gente", "xˈɛnte", "xˌente", "xente"},
        {"jamón", "xamˈon", "xamˌon", "xamon"},
        {"calle", "kˈaʎe", "kˌaʎe", "kaʎe"},
        {"niño", "nˈiɲo", "nˌiɲo", "niɲo"},
        {"vaso", "bˈaso", "bˌaso", "baso"},
        {"zapato", "θapˈato", "θapˌato", "θapato"},
        {"yo", "ʝˈo", "ʝˌo", "ʝo"},
        {"reloj", "relˈox", "relˌox", "relox"},
        {"árbol", "ˈaɾbol", "ˌaɾbol", "aɾbol"},
        {"país", "paˈis", "paˌis", "pais"},
        {"ley", "lˈA", "lˌA", "lA"},
        {"Paraguay", "pˌaɾaɡwˈI", "paɾaɡwˌI", "paɾaɡwI"},
        {"MADRID", "madɾˈid", "madɾˌid", "madɾid"},
        {"garçon", "ɡˈaɾkon", "ɡˌaɾkon", "ɡaɾkon"},  // ç folds to c, which reads k before o
        {"straße", "stɾˈae", "stɾˌae", "stɾae"},      // ß is no Spanish letter
        {"", "", "", ""},
    };
    // Each row runs through all three modes, and the streamed word names the failing row.
    for (const auto& row : rows) {
        EXPECT_EQ(phonemizeWord(row.word, Stress::primary), row.primary) << row.word;
        EXPECT_EQ(phonemizeWord(row.word, Stress::secondary), row.secondary) << row.word;
        EXPECT_EQ(phonemizeWord(row.word, Stress::none), row.none) << row.word;
    }
}

// A combining acute after o must read like the precomposed ó, and uppercase accented letters like
// lowercase; both calls must give kˈomo.
TEST(SpanishWordPhonemizerTest, DecomposedAccentsReadAsPrecomposed) {
    EXPECT_EQ(phonemizeWord("co\u0301mo", Stress::primary), "kˈomo");
    EXPECT_EQ(phonemizeWord("CÓMO", Stress::primary), "kˈomo");
}

// foldForeign keeps ñ and accented vowels such as ú and strips the accent from other letters, so à
// becomes a and ç becomes c. Letters it cannot fold, such as ß and Cyrillic, are dropped, and so
// is the invalid byte 0xFF.
TEST(SpanishWordPhonemizerTest, FoldForeignKeepsSpanishLettersAndStripsOthers) {
    EXPECT_EQ(foldForeign("ça"), "ca");
    EXPECT_EQ(foldForeign("à"), "a");
    EXPECT_EQ(foldForeign("ñandú"), "ñandú");
    EXPECT_EQ(foldForeign("ß"), "");
    EXPECT_EQ(foldForeign("жa"), "a");
    EXPECT_EQ(foldForeign("a\xff"), "a");
}

}  // namespace
}  // namespace tessaro::SpanishG2P
