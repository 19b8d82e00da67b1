/*
 * Checks JapaneseCutlet's romanization, from tokenizer output through spacing and punctuation,
 * over a five-word dictionary compiled in each test. The tokenizer sits in an optional because it
 * can only be built once SetUp has compiled the folder. phonemize takes a list of words to join,
 * and the rule tests call romajiTokens and the glottal-stop cleanup directly.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapanesePhonemeAssembly.hpp"

#include "tests/support/TinyMecabDictionary.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using JapaneseCutlet::phonemize;

class JapanesePhonemeAssembly : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TinyMecabDictionary tiny;
        tiny.words = "はい,1,1,-3000,感動詞,ハイ,ハイ\n東,1,1,200,名詞,ヒガシ,ヒガシ\n京,1,1,200,名詞,キョウ,キョウ\n"
                     "行っ,1,1,100,動詞,イッ,イッ\nて,1,1,100,助詞,テ,テ\n";
        ASSERT_NO_FATAL_FAILURE(tiny.compile(folder.path()));
        tokenizer.emplace(std::make_shared<const JapaneseMecabDictionary>(folder.path()));
    }

    testsupport::TemporaryFolder folder;
    std::optional<JapaneseTokenizer> tokenizer;
};

TEST_F(JapanesePhonemeAssembly, SpacesWordsAndMarks) {
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"「はい」", "\u201Chai\u201D"},
        {"東京", "çiɡaɕi kʲoɯ"},
        {"行って", "iʔte"},
        {"（はい）", "«hai»"},
        {"はい。はい", "hai. hai"},
        {"カナ", "kana"},
        {"", ""},
    };
    // Corner brackets become curly quotes and full-width parentheses become guillemets, and 。 is
    // followed by a space. The ʔ of 行っ joins て, and katakana absent from the dictionary, such as
    // カナ, still gives kana.
    for (const auto& c : cases) EXPECT_EQ(phonemize(c.text, *tokenizer, {}), c.phonemes) << c.text;
}

TEST_F(JapanesePhonemeAssembly, ListedWordsAreSpokenAsOne) {
    EXPECT_EQ(phonemize("東京", *tokenizer, {"東京"}), "çiɡaɕikʲoɯ");
    // Grouping stops where the category changes.
    EXPECT_EQ(phonemize("東「", *tokenizer, {"東「"}), "çiɡaɕi \u201C");
}

TEST(JapanesePhonemeAssemblyRules, TokensAndGlottalStop) {
    // An entry with an empty surface becomes a token marked as a space.
    const auto tokens = JapaneseCutlet::romajiTokens({{"ほ", "ほ", 6}, {"", "", 2}, {"か", "か", 6}}, {});
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[1].surface, "");
    EXPECT_TRUE(tokens[1].space);
    // Spaces next to ʔ are removed, except a space following a period or one before an opening
    // quote.
    EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(". ʔa"), ". ʔa");
    EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop("iʔ te"), "iʔte");
    EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop("a ʔ"), "aʔ");
    EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop("ʔ \u201Ca"), "ʔ \u201Ca");
    EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop("ʔ "), "ʔ");
}

}  // namespace
}  // namespace tessaro
