/*
 * Checks the Spanish phonemizer on whole sentences and each of its steps alone. Those steps are
 * tokenizing, acronym detection, letter spelling, allophone choice and stress removal. Joining
 * phones with punctuation is checked too. The sentence rows use an empty lexicon, so every word
 * comes from the rules.
 */
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishG2P.hpp"

#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"

#include <gtest/gtest.h>

namespace tessaro::SpanishG2P {
namespace {

struct Row {
    std::string text;
    std::string expected;
};

TEST(SpanishG2PTest, SentencesWithALexiconThatKnowsNoWord) {
    // Digits and extra spaces yield nothing. Guillemets come out as curly quotes, and an invalid
    // byte becomes U+FFFD set off by a space.
    const std::vector<Row> rows{
        {"Hola, ¿cómo estás?", "ˈola, ¿kˈomo estˈas?"},
        {"casa de Ana", "kˈasa ðe ˈana"},  // unstressed, lenited after a vowel
        {"de", "dˈe"},                     // at the end it is stressed
        {"de, casa", "dˈe, kˈasa"},
        {"pan y vino", "pˈan i βˈino"},
        {"Y", "i"},  // a lone Y is the word, not a letter to spell
        {"un beso", "ˈum bˈeso"},
        {"el dedo", "el ðˈeðo"},
        {"verdad es", "beɾðˈað ˈes"},
        {"sí, dedo", "sˈi, dˈeðo"},  // after a pause the stops stay
        {"con gato", "koŋ ɡˈato"},
        {"para ti", "pˌaɾa tˈi"},
        {"SR", "ˌeseˈeɾe"},
        {"BBC", "bˌeβˌeθˈe"},
        {"PSOE", "psˈoe"},
        {"ONU", "ˈonu"},
        {"ÁVILA", "ˈaβila"},
        {"123 456", ""},
        {"  ", ""},
        {"Hola...", "ˈola..."},
        {"«hola» (sí)", "“ˈola” (sˈi)"},
        {"l'agua", "l ˈaɣwa"},  // an apostrophe splits the word
        {"rápidamente", "rˈapiðamˈente"},
        {"a_b", "a β"},  // "_" only separates
        {"hola\xff", "ˈola �"},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(phonemize(text, DudevaRerLexicon::empty()), expected) << text;
    }
}

// "de" inside the phrase is unstressed, so the rules give "ðe", while at the end it is stressed
// and takes the lexicon's "DE". The lexicon's "dˈedo" only changes its first phone, to ð after a
// vowel, and "beso" keeps b after the nasal.
TEST(SpanishG2PTest, OnlyStressedWordsConsultTheLexiconAndOnlyTheirFirstPhoneAdapts) {
    const DudevaRerLexicon lexicon({{"de", "DE"}, {"dedo", "dˈedo"}, {"para", "PARA"}, {"beso", "bˈeso"}}, {}, {});
    EXPECT_EQ(phonemize("casa de para dedo", lexicon), "kˈasa ðe pˌaɾa ðˈedo");
    EXPECT_EQ(phonemize("la dedo", lexicon), "la ðˈedo");
    EXPECT_EQ(phonemize("casa de.", lexicon), "kˈasa DE.");
    EXPECT_EQ(phonemize("un beso", lexicon), "ˈum bˈeso");
}

TEST(SpanishG2PTest, Tokenize) {
    // Digits and "_" split tokens and are dropped; the flag tells words (true) from punctuation
    // (false).
    EXPECT_EQ(tokenize("¿Qué 12_x?"), (std::vector<Token>{{"¿", false}, {"Qué", true}, {"x", true}, {"?", false}}));
    EXPECT_EQ(tokenize("ab3cd"), (std::vector<Token>{{"ab", true}, {"cd", true}}));
    EXPECT_TRUE(tokenize("").empty());
}

TEST(SpanishG2PTest, IsAcronym) {
    // An acronym is one to five uppercase consonants, Ñ included. A vowel or Y, a sixth letter,
    // lowercase, an accent or Ç each rule it out.
    const std::vector<std::pair<std::string, bool>> rows{
        {"B", true},     {"SR", true},   {"ÑN", true},    {"BCDFG", true}, {"BCDFGH", false}, {"A", false},
        {"Y", false},    {"PSOE", false}, {"ONU", false}, {"XY", false},   {"ÁVILA", false},  {"Sr", false},
        {"sr", false},   {"ÇB", false},  {"", false},
    };
    for (const auto& [word, expected] : rows) EXPECT_EQ(isAcronym(word), expected) << word;
}

TEST(SpanishG2PTest, Spell) {
    // Letter names take secondary stress except the last, which takes primary. A letter with no
    // name, such as Ç, gives an empty string.
    EXPECT_EQ(spell("BBC"), "bˌebˌeθˈe");
    EXPECT_EQ(spell("SR"), "ˌeseˈeɾe");
    EXPECT_EQ(spell("W"), "ˌubedˈoble");
    EXPECT_EQ(spell("Ç"), "");
}

TEST(SpanishG2PTest, ApplyAllophones) {
    // previous is the phone before the word, or nullopt after a pause. firstPhoneOnly limits
    // changes to the first phone.
    struct AllophoneRow {
        std::string phones;
        std::optional<char32_t> previous;
        bool firstPhoneOnly;
        std::string expected;
    };
    // With no previous phone or after n the first b stays a stop, while after l it becomes β.
    // Word-final d is left for the next word to decide, and n takes the place of the following f
    // or x.
    const std::vector<AllophoneRow> rows{
        {"bˈaba", std::nullopt, false, "bˈaβa"},  // a stop at the start
        {"bˈaba", U'n', false, "bˈaβa"},          // and after a nasal
        {"bˈaba", U'l', false, "βˈaβa"},
        {"ˈabto", std::nullopt, false, "ˈabto"},  // b before t stays
        {"ˈab", U'a', false, "ˈaβ"},              // word-final b lenites
        {"ˈad", U'a', false, "ˈad"},              // word-final d waits for the next word
        {"ˈadɾa", std::nullopt, false, "ˈaðɾa"},
        {"ˈaɡlo", std::nullopt, false, "ˈaɣlo"},
        {"ˈaɡ", std::nullopt, false, "ˈaɡ"},
        {"ˈanfa", std::nullopt, false, "ˈamfa"},
        {"ˈanxa", std::nullopt, false, "ˈaŋxa"},
        {"ˈapto", std::nullopt, false, "ˈapːto"},
        {"dˈedo", U'a', true, "ðˈedo"},
        {"bdˈabo", U'a', true, "βdˈabo"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(applyAllophones(row.phones, row.previous, row.firstPhoneOnly), row.expected) << row.phones;
    }
    // Both primary and secondary stress marks are removed.
    EXPECT_EQ(stripStress("ˌaˈb"), "ab");
}

TEST(SpanishG2PTest, JoinAttachesPunctuation) {
    // Opening marks attach to the next word and closing marks to the previous one. Parentheses,
    // dashes and "-" otherwise stand apart with spaces, while repeated dots, ";" and ":" attach
    // with none.
    EXPECT_EQ(join({{false, "¿"}, {true, "kˈe"}, {false, "?"}, {false, "¡"}, {true, "sˈi"}, {false, "!"}}),
              "¿kˈe? ¡sˈi!");
    EXPECT_EQ(join({{true, "a"}, {false, "("}, {true, "b"}, {false, ")"}, {false, "—"}, {true, "c"}, {false, "…"}}),
              "a (b) — c…");
    EXPECT_EQ(join({{false, "«"}, {true, "a"}, {false, "»"}, {false, "“"}, {true, "b"}, {false, "”"}}), "«a» “b”");
    EXPECT_EQ(join({{true, "a"}, {false, "."}, {false, "."}, {false, "."}}), "a...");
    EXPECT_EQ(join({{true, "a"}, {false, "-"}, {true, "b"}, {false, ";"}, {false, ":"}}), "a - b;:");
    EXPECT_EQ(join({}), "");
}

}  // namespace
}  // namespace tessaro::SpanishG2P
