#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"

#include "tests/support/TinyMecabDictionary.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tessaro {
namespace {

using testsupport::TemporaryFolder;
using testsupport::TinyMecabDictionary;
using Word = JapaneseTokenizer::Word;

// Costs below: BOS has right id 0; conn(0,1) = 10, conn(1,0) = 20, conn(1,1) = 30, conn(0,0) = 0.
class JapaneseTokenizerTest : public ::testing::Test {
protected:
    JapaneseTokenizer open(const TinyMecabDictionary& tiny) {
        tiny.compile(folder.path());
        return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder.path()));
    }

    static std::vector<std::string> surfaces(const std::vector<Word>& words) {
        std::vector<std::string> result;
        for (const auto& word : words) result.push_back(word.surface);
        return result;
    }

    void patchCharRecord(char32_t scalar, std::uint32_t record) {
        const auto path = folder / "char.bin";
        std::ifstream in(path, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::uint32_t categories = 0;
        std::memcpy(&categories, bytes.data(), 4);
        std::memcpy(bytes.data() + 4 + 32 * categories + 4 * scalar, &record, 4);
        TinyMecabDictionary::write(path, bytes);
    }

    TemporaryFolder folder;
};

TEST_F(JapaneseTokenizerTest, EmptyAndWhiteSpaceOnlyTextsGiveNoWords) {
    const auto tokenizer = open({});
    EXPECT_TRUE(tokenizer.tokenize("").empty());
    EXPECT_TRUE(tokenizer.tokenize("  \n\t ").empty());
}

TEST_F(JapaneseTokenizerTest, KnownWordsCarryTheirFeatureFields) {
    TinyMecabDictionary tiny;
    tiny.words = "東京,1,1,100,名詞,トーキョー,とうきょう\n東,1,1,200,名詞,ヒガシ,ひがし\n京,1,1,200,名詞,キョー,きょう\n"
                 "東カ,1,1,-9000,名詞,ヒガシカ,*\n";
    const auto tokenizer = open(tiny);
    // 東京: 10 + 100 + 20 = 130, against 東 + 京: 10 + 200 + 30 + 200 + 20 = 460.
    EXPECT_EQ(tokenizer.tokenize("東京"), (std::vector<Word>{{"東京", "トーキョー", "とうきょう", 2, false}}));
    // A word's category is its first character's, though カ is katakana.
    EXPECT_EQ(tokenizer.tokenize("東カ"), (std::vector<Word>{{"東カ", "ヒガシカ", "", 2, false}}));
}

TEST_F(JapaneseTokenizerTest, WhiteSpaceBelongsToNoWord) {
    TinyMecabDictionary tiny;
    tiny.words = "ア イ,1,1,-5000,名詞,アイ,あい\n";
    const auto tokenizer = open(tiny);
    EXPECT_EQ(tokenizer.tokenize(" A B "),
              (std::vector<Word>{{"A", "", "", 5, true}, {"B", "", "", 5, true}}));
    EXPECT_EQ(surfaces(tokenizer.tokenize("ア イ")), std::vector<std::string>{"ア イ"});
}

TEST_F(JapaneseTokenizerTest, ACharacterWithoutCandidatesEndsEveryPath) {
    open({});
    // Renaming SYMBOL leaves its characters without unknown-word entries.
    const auto path = folder / "char.bin";
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    bytes.replace(4 + 32 * 3, 6, "SYMBOX");
    TinyMecabDictionary::write(path, bytes);
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(folder.path()));
    EXPECT_TRUE(tokenizer.tokenize("!").empty());
    EXPECT_TRUE(tokenizer.tokenize("あ!あ").empty());
    EXPECT_EQ(surfaces(tokenizer.tokenize("ああ")), std::vector<std::string>{"ああ"});
}

TEST_F(JapaneseTokenizerTest, CategoryOutsideTheMaskAndTheNameList) {
    TinyMecabDictionary tiny;
    tiny.charDef += "0x0000 KANJI\n";
    const auto tokenizer = open(tiny);
    // Q: ALPHA in its type, main category 40, length 3, group and invoke.
    patchCharRecord(U'Q', (1u << 5) | (40u << 18) | (3u << 26) | (1u << 30) | (1u << 31));
    const auto patched = JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder.path()));
    EXPECT_EQ(patched.tokenize("QQ"), (std::vector<Word>{{"Q", "", "", 40, true}, {"Q", "", "", 40, true}}));
    // Above U+FFFE the record of U+0000 (KANJI here) applies.
    EXPECT_EQ(patched.tokenize("\U0001F600"), (std::vector<Word>{{"\U0001F600", "", "", 2, true}}));
}

TEST_F(JapaneseTokenizerTest, GroupAndLengthGiveTheirUnknownLengths) {
    TinyMecabDictionary tiny;
    tiny.words = "ウエオ,1,1,-5000,名詞,ウエオ,うえお\n";
    const auto tokenizer = open(tiny);
    // アイ + ウエオ: 10 + 2000 + 30 - 5000 + 20 = -2940, the two-character unknown word.
    EXPECT_EQ(surfaces(tokenizer.tokenize("アイウエオ")), (std::vector<std::string>{"アイ", "ウエオ"}));
    // The whole group: 10 + 2000 + 20 against two words of 2000 each.
    EXPECT_EQ(surfaces(tokenizer.tokenize("カキクケコ")), std::vector<std::string>{"カキクケコ"});
}

TEST_F(JapaneseTokenizerTest, TiesGoToTheEarlierNode) {
    TinyMecabDictionary tiny;
    tiny.words = "東,1,1,200,名詞,ヒガシ,ひがし\n東,1,1,200,名詞,アズマ,あずま\n京,1,1,200,名詞,キョー,きょう\n"
                 "西,1,1,200,名詞,ニシ,にし\n西,1,0,190,名詞,サイ,さい\n";
    const auto tokenizer = open(tiny);
    const auto pronunciations = [&](std::string_view text) {
        std::vector<std::string> result;
        for (const auto& word : tokenizer.tokenize(text)) result.push_back(word.pron);
        return result;
    };
    // At the end and before a following word alike, the first of two equal nodes (in the dictionary's order) wins.
    EXPECT_EQ(pronunciations("東"), std::vector<std::string>{"ヒガシ"});
    EXPECT_EQ(pronunciations("東京"), (std::vector<std::string>{"ヒガシ", "キョー"}));
    // The end connection counts: 西 (ニシ) 10 + 200 + 20 = 230, 西 (サイ) 10 + 190 + conn(0, 0) = 200.
    EXPECT_EQ(pronunciations("西"), std::vector<std::string>{"サイ"});
}

}  // namespace
}  // namespace tessaro
