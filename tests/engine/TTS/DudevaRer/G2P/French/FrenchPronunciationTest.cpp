/*
 * Checks how a French word gets its phonemes. lookup tries built-in citation forms before the
 * lexicon and carries the lexicon's h-aspiré flag. wordPhonemes stresses a lookup result and joins
 * the parts of words written with an apostrophe or hyphen. addStress and its helpers place the
 * marks, and further rows cover spelling an acronym letter by letter. The fixture's lexicon is
 * built in memory, with its third list naming the h-aspiré words.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchPronunciation.hpp"

#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"

#include <gtest/gtest.h>

namespace tessaro::FrenchPhonology {
namespace {

using Kind = Pronunciation::Kind;

class FrenchPronunciationTest : public ::testing::Test {
protected:
    // Captures the lexicon by reference, so the returned Lookup must not outlive it.
    Lookup lookupIn(const DudevaRerLexicon& source) {
        return [&source](const std::string& word) { return lookup(word, source); };
    }

    const DudevaRerLexicon lexicon{{{"est", "E"},
                                    {"monde", "mˈɔ̃d"},
                                    {"héros", "eʁo"},
                                    {"aujourd", "oʒuʁd"},
                                    {"hui", "ɥi"},
                                    {"haut", "o"}},
                                   {},
                                   {"héros", "haut"}};
};

TEST_F(FrenchPronunciationTest, LookupTakesCitationFormsFirst) {
    // "est" is in the lexicon as E, yet the citation form ɛ wins. "pays" is absent from the
    // lexicon but still found, and "Héros" is found lower-cased with its h-aspiré flag.
    EXPECT_EQ(lookup("est", lexicon), (Pronunciation{Kind::ipa, "ɛ"}));
    EXPECT_EQ(lookup("pays", lexicon), (Pronunciation{Kind::ipa, "pɛi"}));
    EXPECT_EQ(lookup("monde", lexicon), (Pronunciation{Kind::lexicon, "mˈɔ̃d", false}));
    EXPECT_EQ(lookup("héros", lexicon), (Pronunciation{Kind::lexicon, "eʁo", true}));
    EXPECT_EQ(lookup("Héros", lexicon), (Pronunciation{Kind::lexicon, "eʁo", true}));
    EXPECT_EQ(lookup("chat", lexicon), std::nullopt);
}

TEST_F(FrenchPronunciationTest, WordPhonemes) {
    struct Row {
        std::string word;
        Stress stress;
        WordPronunciation expected;
    };
    // Secondary or no stress replaces a lexicon's mark. In a word with parts, only the last part
    // is stressed.
    const std::vector<Row> rows{
        {"monde", Stress::primary, {"mˈɔ̃d", false}},  // the lexicon's own mark stands
        {"monde", Stress::secondary, {"mˌɔ̃d", false}},
        {"monde", Stress::none, {"mɔ̃d", false}},
        {"héros", Stress::primary, {"eʁˈo", true}},
        {"est", Stress::primary, {"ˈɛ", false}},
        {"aujourd'hui", Stress::primary, {"oʒuʁdɥˈi", false}},
        {"haut-monde", Stress::none, {"omɔ̃d", false}},  // a part's h aspiré does not carry over
        {"chat-hui", Stress::secondary, {"ɥˌi", false}},  // a missing part contributes nothing
        {"chat", Stress::primary, {"", false}},
        {"--", Stress::primary, {"", false}},
    };
    for (const auto& [word, stress, expected] : rows) {
        EXPECT_EQ(wordPhonemes(word, stress, lookupIn(lexicon)), expected) << word;
    }
    // Results of ipa kind are rewritten as mapToEspeak's rows show: the ʼ mark is removed and sets
    // the h-aspiré flag, and "pti" regains its schwa.
    const Lookup raw = [](const std::string& word) -> std::optional<Pronunciation> {
        if (word == "haricot") return Pronunciation{Kind::ipa, "ʼaʁiko"};
        if (word == "petit") return Pronunciation{Kind::ipa, "pti"};
        return std::nullopt;
    };
    EXPECT_EQ(wordPhonemes("haricot", Stress::primary, raw), (WordPronunciation{"aʁikˈo", true}));
    EXPECT_EQ(wordPhonemes("petit", Stress::primary, raw), (WordPronunciation{"pətˈi", false}));
}

TEST_F(FrenchPronunciationTest, AddStressBeforeTheLastVowelThatIsNoFinalSchwa) {
    // Stress goes before the last vowel unless that vowel is a final schwa, though a lone schwa
    // still takes it. A word with no vowel is left alone, and lastVowelIndex gives -1 there.
    EXPECT_EQ(addStress("pəti", Stress::primary), "pətˈi");
    EXPECT_EQ(addStress("mɔ̃də", Stress::primary), "mˈɔ̃də");
    EXPECT_EQ(addStress("ʁə", Stress::secondary), "ʁˌə");
    EXPECT_EQ(addStress("ʒ", Stress::primary), "ʒ");
    EXPECT_EQ(addStress("ʒ", Stress::secondary), "ʒ");
    EXPECT_EQ(addStress("ami", Stress::none), "ami");
    EXPECT_EQ(addStress("ˈami", Stress::primary), "ˈamˈi");  // marks already there stay
    EXPECT_EQ(lastVowelIndex(U""), -1);
    EXPECT_EQ(lastVowelIndex(U"əə"), 0);
    EXPECT_EQ(stripStress("ˌaˈb"), "ab");
}

TEST_F(FrenchPronunciationTest, SpelledAcronyms) {
    const std::vector<std::pair<std::string, bool>> rows{
        {"XML", true},  {"PDG", true},  {"SNCF", true}, {"B", true},        {"ONU", false}, {"NASA", false},
        {"Ça", false},  {"A", false},   {"Y", false},   {"ANTICONSTITUTIONNEL", false},   {"BCDFGH", false},
        {"É", false},   {"Xml", false}, {"", false},    {"BÉ", false},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(isSpelledAcronym(text), expected) << text;
    // Every letter name but the last takes secondary stress, and the last takes primary. An
    // accented letter such as é gives an empty result, and the apostrophe in "w'y" is skipped.
    EXPECT_EQ(spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(spell("pdg"), "pˌedˌeʒˈe");
    EXPECT_EQ(spell("b"), "bˈe");
    EXPECT_EQ(spell("é"), "");
    EXPECT_EQ(spell("w'y"), "dubləvˌeiɡʁˈɛk");
}

}  // namespace
}  // namespace tessaro::FrenchPhonology
