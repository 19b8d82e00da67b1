/*
 * Tests MandarinPinyinDict. It parses two binary files, one mapping code points to pinyin lists
 * and one mapping words to pinyin lists. On bad input it raises a LoadError whose label names
 * where parsing stopped. It also finds phrase lengths counted in characters, with canonically
 * equivalent words sharing one key, and loads both files from two paths. loadFailure runs a parse,
 * checks that the error message is built from the label, and returns that label. singlesFailure
 * and phrasesFailure wrap the two parsers.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinDict.hpp"

#include "tests/support/MandarinDictionaryFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

using tessaro::MandarinPinyinDict;
using testsupport::pinyinPhrasesFile;
using testsupport::pinyinSinglesFile;

namespace {

std::string loadFailure(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const MandarinPinyinDict::LoadError& error) {
        EXPECT_EQ(std::string(error.what()), "Mandarin G2P dict " + error.label() + " is truncated");
        return error.label();
    }
    // No error was thrown, so the helper records a failure and returns an empty label.
    ADD_FAILURE() << "no LoadError";
    return {};
}

std::string singlesFailure(const std::string& bytes) {
    return loadFailure([&] { MandarinPinyinDict::parseSingles(bytes); });
}

std::string phrasesFailure(const std::string& bytes) {
    return loadFailure([&] { MandarinPinyinDict::parsePhrases(bytes); });
}

}  // namespace

TEST(MandarinPinyinDictTest, ParsesRecordsAndTheLaterRecordWins) {
    const auto singles = MandarinPinyinDict::parseSingles(pinyinSinglesFile({
        {0x884C, {"xíng", "háng"}}, {0x4E2D, {"zhōng"}}, {0x4E00, {}}, {0x110000, {""}}, {0x4E2D, {"zhòng"}},
    }));
    // Five records hold two for 0x4E2D, so four entries remain and the later record, zhòng, wins.
    // An empty list and a code point above U+10FFFF are both kept.
    EXPECT_EQ(singles.size(), 4u);
    EXPECT_EQ(singles.at(0x884C), (std::vector<std::string>{"xíng", "háng"}));
    EXPECT_EQ(singles.at(0x4E2D), std::vector<std::string>{"zhòng"});
    EXPECT_TRUE(singles.at(0x4E00).empty());
    EXPECT_EQ(singles.at(0x110000), std::vector<std::string>{""});

    const auto phrases = MandarinPinyinDict::parsePhrases(pinyinPhrasesFile({
        {"银行", {"yín", "háng"}}, {"", {}}, {"银行", {"yín", "xíng"}}, {"重庆", {"chóng", "qìng"}},
    }));
    // The later 银行 replaces the earlier one. The empty word with no pinyin is still an entry.
    EXPECT_EQ(phrases.size(), 3u);
    EXPECT_EQ(phrases.at("银行"), (std::vector<std::string>{"yín", "xíng"}));
    EXPECT_TRUE(phrases.at("").empty());
}

TEST(MandarinPinyinDictTest, EachLabelFromCraftedBytes) {
    const std::string record = pinyinSinglesFile({{0x4E2D, {"zhōng"}}});
    // A valid record followed by one to four stray bytes is too short to be another record.
    for (std::size_t extra = 1; extra <= 4; ++extra) EXPECT_EQ(singlesFailure(record + std::string(extra, '\x01')), "singles");
    // Each crafted record breaks at a later field, and the label names that field.
    EXPECT_EQ(singlesFailure(std::string("\x2D\x4E\0\0\x01", 5)), "singles pinyin");
    EXPECT_EQ(singlesFailure(std::string("\x2D\x4E\0\0\x01\x03zh", 8)), "singles pinyin payload");
    EXPECT_EQ(singlesFailure(std::string("\x2D\x4E\0\0\x01\x02\xC3\x28", 8)), "singles pinyin utf8");

    const std::string phrase = pinyinPhrasesFile({{"银行", {"yín", "háng"}}});
    EXPECT_EQ(phrasesFailure(phrase + "\x01"), "phrases");
    EXPECT_EQ(phrasesFailure(phrase + "\x01\x00"), "phrases");
    // The word ends exactly at the end of the file: its count byte is missing.
    EXPECT_EQ(phrasesFailure(std::string("\x02\x00", 2) + "ab"), "phrases payload");
    // The declared word length is longer than the bytes that follow.
    EXPECT_EQ(phrasesFailure(std::string("\x05\x00", 2) + "ab"), "phrases payload");
    EXPECT_EQ(phrasesFailure(std::string("\x02\x00\xC3\x28\x00", 5)), "phrases utf8");
    // Each record here breaks inside its pinyin list, and the label names the part that fails.
    EXPECT_EQ(phrasesFailure(std::string("\x01\x00" "a\x01", 4)), "phrases pinyin");
    EXPECT_EQ(phrasesFailure(std::string("\x01\x00" "a\x01\x04" "ab", 7)), "phrases pinyin payload");
    EXPECT_EQ(phrasesFailure(std::string("\x01\x00" "a\x01\x01\xFF", 6)), "phrases pinyin utf8");
}

TEST(MandarinPinyinDictTest, EmptyFilesAndPhraseLengthsInCharacters) {
    EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
    EXPECT_TRUE(MandarinPinyinDict::parsePhrases("").empty());
    const MandarinPinyinDict empty({}, {});
    // Even an empty dictionary reports a maximum of one character.
    EXPECT_EQ(empty.maxPhraseCharCount(), 1);
    EXPECT_TRUE(empty.phraseLengths(U'中', U'国').empty());

    // Four characters of seven scalars: three of them carry a combining mark.
    const MandarinPinyinDict marked(
        {{"a\u0301e\u0301i\u0301o", {"a", "e", "i", "o"}}, {"一", {"yī"}}, {"中国", {}}, {"中国人", {}}, {"ab", {}}}, {});
    // Length counts characters, not scalars: a base plus its combining mark counts as one.
    EXPECT_EQ(marked.maxPhraseCharCount(), 4);
    // The windows worth trying from two first scalars: á and é compose to scalars of their own.
    const auto lengths = [&marked](char32_t first, char32_t second) {
        const auto span = marked.phraseLengths(first, second);
        return std::vector<std::size_t>(span.begin(), span.end());
    };
    // Keys are stored composed, so the marked word starts with á and é. Several lengths come back
    // longest first, as 3 then 2 for 中国.
    EXPECT_EQ(lengths(U'á', U'é'), std::vector<std::size_t>{4});
    EXPECT_EQ(lengths(U'中', U'国'), (std::vector<std::size_t>{3, 2}));
    EXPECT_EQ(lengths(U'a', U'b'), std::vector<std::size_t>{2});
    EXPECT_TRUE(lengths(U'a', U'é').empty());
    // No stored phrase starts with either pair. The one-character word 一 never appears in a pair's
    // lengths.
    EXPECT_TRUE(lengths(U'一', U'中').empty());
    // Canonically equivalent words are one key.
    EXPECT_TRUE(marked.phrases().contains("áéío"));
}

TEST(MandarinPinyinDictTest, LoadReadsBothFilesAndStopsAtTheFirstFailure) {
    const testsupport::TemporaryFolder folder;
    const auto singles = folder.write("pinyin_single.bin", pinyinSinglesFile({{0x957F, {"cháng", "zhǎng"}}}));
    const auto phrases = folder.write("pinyin_phrases.bin", pinyinPhrasesFile({{"市长", {"shì", "zhǎng"}}}));
    const auto dict = MandarinPinyinDict::load(singles, phrases);
    EXPECT_EQ(dict.singles().at(0x957F).size(), 2u);
    EXPECT_EQ(dict.phrases().at("市长").back(), "zhǎng");
    const auto copy = dict;
    // The copy shares the original's phrase table, so both return the same address.
    EXPECT_EQ(&copy.phrases(), &dict.phrases());

    // A missing file of either kind gives a system_error.
    EXPECT_THROW(MandarinPinyinDict::load(folder / "missing.bin", phrases), std::system_error);
    EXPECT_THROW(MandarinPinyinDict::load(singles, folder / "missing.bin"), std::system_error);
    const auto badSingles = folder.write("bad_single.bin", "\x01");
    // The phrases file is not read once the singles file fails.
    EXPECT_EQ(loadFailure([&] { MandarinPinyinDict::load(badSingles, folder / "missing.bin"); }), "singles");
    // A bad phrases file, with a good singles file, is reported under the phrases label.
    EXPECT_EQ(loadFailure([&] { MandarinPinyinDict::load(singles, folder.write("bad_phrases.bin", "\x01")); }),
              "phrases");
}
