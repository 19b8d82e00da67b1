/*
 * Checks a user word list that maps each word to a sequence of tokens, each either a tone-numbered
 * pinyin syllable or a raw symbol string marked with @. Text is parsed line by line, handling
 * comments, blank lines and CR LF. Each fault throws a DudevaRerError whose payload names the line
 * or the word. A validating constructor takes plain strings, while another takes built entries as
 * they are. Keys are folded to one canonical form, and maxKeyCharCount tracks the longest key in
 * characters. longestMatch scans a character list from an index, and merged combines two lexicons
 * with the argument's entries taking precedence.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

using tessaro::DudevaRerError;
using tessaro::MandarinCustomLexicon;
using tessaro::MandarinPinyinNormalizer::Syllable;
using Bopomofo = MandarinCustomLexicon::Bopomofo;
using Token = MandarinCustomLexicon::Token;

namespace {

// Runs the action and returns the DudevaRerError it throws. If nothing is thrown, it records a
// test failure and returns an error with an empty payload, so the caller's comparisons still run.
DudevaRerError failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const DudevaRerError& error) {
        return error;
    }
    ADD_FAILURE() << "no DudevaRerError";
    return DudevaRerError(DudevaRerError::Case::inputProcessingFailed, "");
}

// The message inside the error's description.
std::string parseFailure(const std::string& text) {
    // Every parse fault is expected to use the inputProcessingFailed case.
    const auto error = failure([&] { MandarinCustomLexicon::parse(text); });
    EXPECT_EQ(error.errorCase(), DudevaRerError::Case::inputProcessingFailed);
    return error.payload();
}

std::vector<std::string> characters(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Two nested city entries shared by the match and load tests, where the three-character word
// extends the two-character one.
const std::string cityEntries = "重庆 chong2 qing4\n重庆市 chong2 qing4 shi4\n";

}  // namespace

TEST(MandarinCustomLexiconTest, ParsesWordsWithPinyinAndRawTokens) {
    // The text mixes a comment, a blank line, leading spaces, tabs and ideographic spaces as
    // separators, mixed-case pinyin, raw symbol tokens and both spellings of u-umlaut.
    const auto lexicon = MandarinCustomLexicon::parse(
        "# my words\n\n  行长\thang2 Zhong1  \n重庆\u3000chong2\u3000qing4\n符号 @ㄅㄚ3 @ㄅㄅㄅ zi4\nC#语言 lv3 lü4\n");
    EXPECT_EQ(lexicon.count(), 4u);
    // C#语言 is the longest key at four characters, although 符号 carries more tokens.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 4);
    // Pinyin is lowercased, so Zhong1 is stored with the base zhong and tone 1.
    EXPECT_EQ(lexicon.entries().at("行长"), (std::vector<Token>{Syllable{"hang", 2}, Syllable{"zhong", 1}}));
    EXPECT_EQ(lexicon.entries().at("重庆"), (std::vector<Token>{Syllable{"chong", 2}, Syllable{"qing", 4}}));
    // Symbols in an order the encoder never makes are still the voice's symbols.
    EXPECT_EQ(lexicon.entries().at("符号"),
              (std::vector<Token>{Bopomofo{"ㄅㄚ3"}, Bopomofo{"ㄅㄅㄅ"}, Syllable{"zi", 4}}));
    // Both lv3 and lü4 end up with the base lv.
    EXPECT_EQ(lexicon.entries().at("C#语言"), (std::vector<Token>{Syllable{"lv", 3}, Syllable{"lv", 4}}));
}

TEST(MandarinCustomLexiconTest, EmptyAndCommentOnlyTextsGiveAnEmptyLexicon) {
    // Each text holds only comments, white space or line ends, and each one must compare equal to
    // the shared empty lexicon.
    for (const std::string text : {"", "\n\n", "# one\n   \n\t# two", "\r\n# three\r\n"}) {
        const auto lexicon = MandarinCustomLexicon::parse(text);
        EXPECT_TRUE(lexicon.isEmpty()) << text;
        EXPECT_EQ(lexicon.maxKeyCharCount(), 0);
        EXPECT_EQ(lexicon, MandarinCustomLexicon::empty());
    }
}

TEST(MandarinCustomLexiconTest, CrLfLineEndsReadAsLf) {
    const auto crlf = MandarinCustomLexicon::parse("重庆 chong2 qing4\r\n# comment\r\n\r\n行长 hang2 zhang3\r\n");
    const auto lf = MandarinCustomLexicon::parse("重庆 chong2 qing4\n# comment\n\n行长 hang2 zhang3\n");
    EXPECT_EQ(crlf, lf);
    EXPECT_EQ(parseFailure("重庆 chong2\r\n\r\n行长\r\n"), "MandarinCustomLexicon: line 3 has no tokens: '行长'");
    // A lone CR is white space inside a line.
    EXPECT_EQ(MandarinCustomLexicon::parse("重庆\rchong2\rqing4").entries().at("重庆").size(), 2u);
}

TEST(MandarinCustomLexiconTest, EveryFaultNamesItsLine) {
    // Each case pairs a text with its exact message. The first field is always the word, so
    // "chong2 重庆" reports 重庆 as a bad token of the word chong2. A token must first have the
    // base-plus-digit form, with a tone mark or a 6 rejected, and is then checked against the
    // encoder, which is why ng2 fails only at the second check. Raw tokens are checked symbol by
    // symbol against the voice's set.
    const std::pair<std::string, std::string> cases[] = {
        {"# c\n\n重庆\n", "MandarinCustomLexicon: line 3 has no tokens: '重庆'"},
        {"  重庆  \n", "MandarinCustomLexicon: line 1 has no tokens: '重庆'"},
        {"重庆 chong2\n\n重庆 zhong4\n", "MandarinCustomLexicon: duplicate word '重庆' on line 3"},
        {"重庆 chong2\nchong2 重庆\n",
         "MandarinCustomLexicon: 'chong2' has invalid pinyin token '重庆' (expected base+tone-digit, e.g. 'zi4')"},
        {"词 @\n", "MandarinCustomLexicon: '词' has a bare '@' token"},
        {"词 @ㄅa3\n", "MandarinCustomLexicon: '词' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
        {"词 zi6\n", "MandarinCustomLexicon: '词' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"词 zi\n", "MandarinCustomLexicon: '词' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"词 zì4\n", "MandarinCustomLexicon: '词' has invalid pinyin token 'zì4' (expected base+tone-digit, e.g. 'zi4')"},
        {"词 ng2\n", "MandarinCustomLexicon: '词' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
        // The first bad line in the file is reported, whatever the words are.
        {"乙 zi6\n甲 ng2\n", "MandarinCustomLexicon: '乙' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parseFailure(text), message) << text;
}

TEST(MandarinCustomLexiconTest, ValidatingConstructionReportsEmptyWordsAndTokens) {
    using Strings = std::map<std::string, std::vector<std::string>>;
    // The map constructor applies its own checks for an empty word, no tokens and an empty token,
    // and its messages name no line.
    const std::pair<Strings, std::string> cases[] = {
        {Strings{{"", {"zi4"}}}, "MandarinCustomLexicon: empty word"},
        {Strings{{"词", {}}}, "MandarinCustomLexicon: '词' has no tokens"},
        {Strings{{"词", {"zi4", ""}}}, "MandarinCustomLexicon: '词' has an empty token"},
    };
    for (const auto& [entries, message] : cases) {
        EXPECT_EQ(failure([&] { MandarinCustomLexicon{entries}; }).payload(), message);
    }
    // Valid entries keep duplicate tokens and mix pinyin with raw forms. The three-character key
    // sets maxKeyCharCount.
    const MandarinCustomLexicon lexicon(Strings{{"一二三", {"yi1"}}, {"字", {"zi4", "zi4", "@ㄗㄭ4"}}});
    EXPECT_EQ(lexicon.maxKeyCharCount(), 3);
    EXPECT_EQ(lexicon.entries().at("字").size(), 3u);
}

TEST(MandarinCustomLexiconTest, CanonicallyEquivalentWordsAreOneKey) {
    // The decomposed spelling is stored under the composed key and counted as four characters, not
    // five scalars.
    const auto lexicon = MandarinCustomLexicon::parse("cafe\u0301 ka1 fei1\n");
    EXPECT_TRUE(lexicon.entries().contains("café"));
    EXPECT_EQ(lexicon.maxKeyCharCount(), 4);
    // Composed and decomposed spellings collide as a duplicate, which is reported in composed
    // form.
    EXPECT_EQ(parseFailure("café ka1\ncafe\u0301 ka1\n"), "MandarinCustomLexicon: duplicate word 'café' on line 2");
    // A decomposed character list still matches the full four-character key.
    const auto match = lexicon.longestMatch(characters({"c", "a", "f", "e\u0301"}), 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->length, 4);
}

TEST(MandarinCustomLexiconTest, MergedTakesTheOtherLexiconsTokens) {
    const auto mine = MandarinCustomLexicon::parse("重庆 chong2 qing4\n长 zhang3\n");
    const auto theirs = MandarinCustomLexicon::parse("长 chang2\n重庆市长 chong2 qing4 shi4 zhang3\n");
    // The result holds the union of keys. On the shared key 长 the argument's tokens win, while
    // mine itself is left unchanged.
    const auto merged = mine.merged(theirs);
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.entries().at("长"), (std::vector<Token>{Syllable{"chang", 2}}));
    EXPECT_EQ(merged.entries().at("重庆").size(), 2u);
    EXPECT_EQ(merged.maxKeyCharCount(), 4);
    EXPECT_EQ(mine.entries().at("长"), (std::vector<Token>{Syllable{"zhang", 3}}));
    // Merging two empty lexicons keeps the maximum key length at zero.
    EXPECT_EQ(MandarinCustomLexicon::empty().merged(MandarinCustomLexicon::empty()).maxKeyCharCount(), 0);
    // Entries built without validation are kept as they are.
    const MandarinCustomLexicon unchecked(MandarinCustomLexicon::Entries{{"x", {Bopomofo{"not symbols"}}}});
    EXPECT_EQ(merged.merged(unchecked).entries().at("x"), std::vector<Token>{Bopomofo{"not symbols"}});
}

TEST(MandarinCustomLexiconTest, LongestMatchFromEveryIndex) {
    const auto lexicon = MandarinCustomLexicon::parse(cityEntries);
    const auto text = characters({"重", "庆", "市", "长"});
    // From index 0 the three-character 重庆市 beats 重庆.
    const auto atStart = lexicon.longestMatch(text, 0);
    ASSERT_TRUE(atStart);
    EXPECT_EQ(atStart->length, 3);
    EXPECT_EQ(atStart->tokens.size(), 3u);
    // No key starts at 庆, 市 or 长. Indices at or past the end, including one beyond it, return
    // nothing instead of failing.
    for (std::size_t index = 1; index <= text.size() + 1; ++index) EXPECT_FALSE(lexicon.longestMatch(text, index)) << index;
    // When the third character differs, only the two-character key matches.
    const auto shorter = lexicon.longestMatch(characters({"重", "庆", "人"}), 0);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->length, 2);
    const auto lastCharacter = MandarinCustomLexicon::parse(cityEntries + "长 zhang3\n").longestMatch(text, 3);
    ASSERT_TRUE(lastCharacter);
    EXPECT_EQ(lastCharacter->length, 1);
    EXPECT_FALSE(MandarinCustomLexicon::empty().longestMatch(text, 0));

    // Adding 重庆市长 makes the four-character key win at index 0. The expected array holds one length
    // per index, the end index included.
    const auto withMayor = MandarinCustomLexicon::parse(cityEntries + "重庆市长 chong2 qing4 shi4 zhang3\n");
    const std::int64_t expected[] = {4, 0, 0, 0, 0};
    for (std::size_t index = 0; index <= text.size(); ++index) {
        const auto match = withMayor.longestMatch(text, index);
        EXPECT_EQ(match ? match->length : 0, expected[index]) << index;
    }
}

TEST(MandarinCustomLexiconTest, LoadReadsFilesAndPassesReadErrorsOn) {
    const testsupport::TemporaryFolder folder;
    // load reads the file and parses it the same way parse does, CR LF endings included.
    const auto lf = MandarinCustomLexicon::load(folder.write("lf.txt", cityEntries));
    EXPECT_EQ(lf, MandarinCustomLexicon::parse(cityEntries));
    EXPECT_EQ(MandarinCustomLexicon::load(folder.write("crlf.txt", "重庆 chong2 qing4\r\n重庆市 chong2 qing4 shi4\r\n")), lf);

    // The second line holds an ill-formed UTF-8 sequence, so load rejects the whole file. The
    // payload names the path, and what() puts the case's text in front of the payload.
    const auto invalid = folder.write("invalid.txt", "重庆 chong2\n\xC3\x28 zi4\n");
    const auto error = failure([&] { MandarinCustomLexicon::load(invalid); });
    EXPECT_EQ(error.payload(), "MandarinCustomLexicon: file is not valid UTF-8 at " + invalid.string());
    EXPECT_STREQ(error.what(),
                 ("DudevaRer input processing failed: MandarinCustomLexicon: file is not valid UTF-8 at " + invalid.string())
                     .c_str());

    // A missing path and a directory both surface as std::system_error, while a readable file with
    // a bad entry throws DudevaRerError.
    EXPECT_THROW(MandarinCustomLexicon::load(folder / "missing.txt"), std::system_error);
    EXPECT_THROW(MandarinCustomLexicon::load(folder.path()), std::system_error);
    EXPECT_THROW(MandarinCustomLexicon::load(folder.write("bad.txt", "词 ng2\n")), DudevaRerError);
}

TEST(MandarinCustomLexiconTest, IllFormedUtf8GivenAsTextReadsAsReplacementCharacter) {
    // parse, given a string directly, replaces the bad byte with U+FFFD instead of rejecting it.
    // Both lines therefore yield the same key, and the second is a duplicate.
    EXPECT_EQ(parseFailure("词\xFF zi4\n词\xFF zi4\n"), "MandarinCustomLexicon: duplicate word '词\uFFFD' on line 2");
}
