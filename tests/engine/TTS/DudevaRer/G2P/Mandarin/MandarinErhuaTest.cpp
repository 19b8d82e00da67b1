/*
 * Checks the two erhua steps. isSuffix decides, from a word's characters and the characters before
 * it, whether a final 儿 or 兒 is a suffix rather than its own syllable. merge folds each er
 * syllable marked as a suffix into the syllable before it. The suffix helper builds an er syllable
 * with the fourth Syllable field set; merge consumes it and sets the third field on the host.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinErhua.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaro::MandarinPinyinNormalizer::Syllable;
namespace Erhua = tessaro::MandarinErhua;

namespace {

using Characters = std::vector<std::string>;

Syllable suffix(std::int64_t tone) { return Syllable{"er", tone, false, true}; }

}  // namespace

// 女儿, 花儿 and 婴幼儿 keep 儿 as a syllable, even with text before them, while 小院儿, 一点儿 and 媳妇兒 mark it
// as a suffix. A lone 儿 depends on the character before it, so 玩 makes it a suffix and 女 or 幼 does
// not. A word with no 儿, or an empty one, is never a suffix.
TEST(MandarinErhuaTest, SuffixTestUsesTheWordListsAndTheTextBefore) {
    const struct {
        Characters word;
        Characters preceding;
        bool expected;
    } cases[] = {
        {{"女", "儿"}, {}, false},
        {{"花", "儿"}, {}, false},
        {{"小", "院", "儿"}, {}, true},
        {{"小", "院", "兒"}, {}, true},
        {{"一", "点", "儿"}, {}, true},
        {{"兒"}, {"女"}, false},
        {{"儿"}, {}, false},
        {{"儿"}, {"我", "们", "的", "女"}, false},
        {{"儿"}, {"我", "们", "的", "玩"}, true},
        {{"儿"}, {"婴", "幼"}, false},
        {{"婴", "幼", "儿"}, {}, false},
        {{"好", "婴", "幼", "儿"}, {}, false},
        {{"花", "朵"}, {}, false},
        {{}, {"花"}, false},
        {{"媳", "妇", "兒"}, {}, true},
    };
    for (const auto& [word, preceding, expected] : cases) {
        std::string text;
        for (const auto& character : word) text += character;
        EXPECT_EQ(Erhua::isSuffix(word, preceding), expected) << text;
    }
}

TEST(MandarinErhuaTest, MergeFoldsMarkedErIntoTheSyllableBefore) {
    std::vector<Syllable> flower{{"hua", 1}, suffix(2)};
    Erhua::merge(flower);
    EXPECT_EQ(flower, (std::vector<Syllable>{{"hua", 1, true, false}}));

    // An er without the suffix mark stays a separate syllable.
    std::vector<Syllable> unmarked{{"nv", 3}, {"er", 2}};
    Erhua::merge(unmarked);
    EXPECT_EQ(unmarked, (std::vector<Syllable>{{"nv", 3}, {"er", 2}}));

    // A suffix with nothing before it has no host and is kept as it is.
    std::vector<Syllable> atStart{suffix(2), {"hao", 3}};
    Erhua::merge(atStart);
    EXPECT_EQ(atStart, (std::vector<Syllable>{suffix(2), {"hao", 3}}));

    // Only the first suffix folds in. The second follows a syllable that already carries erhua, so
    // it stays.
    std::vector<Syllable> twoInARow{{"xiao", 3}, suffix(2), suffix(2)};
    Erhua::merge(twoInARow);
    EXPECT_EQ(twoInARow, (std::vector<Syllable>{{"xiao", 3, true, false}, suffix(2)}));

    // An empty base cannot host the suffix, so both syllables remain.
    std::vector<Syllable> afterEmpty{{"", 5}, suffix(2)};
    Erhua::merge(afterEmpty);
    EXPECT_EQ(afterEmpty.size(), 2u);

    // Each suffix folds into its own host, including one with the neutral tone 5, and the suffix's
    // own tone is discarded.
    std::vector<Syllable> twoWords{{"wan", 2}, suffix(2), {"hua", 1}, suffix(5), {"hao", 3}};
    Erhua::merge(twoWords);
    EXPECT_EQ(twoWords, (std::vector<Syllable>{{"wan", 2, true, false}, {"hua", 1, true, false}, {"hao", 3}}));

    std::vector<Syllable> single{suffix(2)};
    Erhua::merge(single);
    EXPECT_EQ(single, std::vector<Syllable>{suffix(2)});
}
