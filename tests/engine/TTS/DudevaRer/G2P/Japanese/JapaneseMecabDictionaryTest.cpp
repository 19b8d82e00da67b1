/*
 * Checks JapaneseMecabDictionary's validators and readers for the MeCab binary files sys.dic,
 * unk.dic, char.bin and matrix.bin. Free helpers assemble raw bytes: lexiconHeader and
 * craftLexicon build lexicons record by record, and charBin and matrixBin build zeroed category
 * and matrix files whose counts come first. The static validators are fed these bytes directly,
 * while the fixture compiles a small real dictionary and then reads or patches its files. Every
 * validation failure is expected as a modelNotLoaded DudevaRerError, whose payload messageOf
 * returns.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/TinyMecabDictionary.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <system_error>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using Dictionary = JapaneseMecabDictionary;
using testsupport::TemporaryFolder;
using testsupport::TinyMecabDictionary;

// Copies the value's raw bytes in host byte order. The offset plus the width must lie inside the
// string.
void put32(std::string& bytes, std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
void put16(std::string& bytes, std::size_t offset, std::uint16_t value) { std::memcpy(bytes.data() + offset, &value, 2); }

// Builds the 72-byte lexicon header. The version goes at byte 4 (102 is the accepted one), the
// lexicon size at 12, the left and right context counts at 16 and 20, and the byte sizes of the
// double array, token table and feature text at 24, 28 and 32. A file must total 72 + d + t + f
// bytes, so lexiconHeader(8, 16, 1) needs 25 more bytes.
std::string lexiconHeader(std::uint32_t d, std::uint32_t t, std::uint32_t f, std::uint32_t left = 2,
                          std::uint32_t right = 2) {
    std::string bytes(72, '\0');
    put32(bytes, 4, 102);
    put32(bytes, 12, 1);
    put32(bytes, 16, left);
    put32(bytes, 20, right);
    put32(bytes, 24, d);
    put32(bytes, 28, t);
    put32(bytes, 32, f);
    return bytes;
}

// One 8-byte double-array unit: base, then check.
struct Unit {
    std::int32_t base;
    std::uint32_t check;
};

// A 16-byte token record: left and right context at bytes 0 and 2, signed cost at 6, feature
// offset at 8. The remaining bytes stay zero.
struct TokenRecord {
    std::uint16_t left, right;
    std::int16_t cost;
    std::uint32_t featureOffset;
};

// A lexicon assembled unit by unit, to reach states the compiler never writes.
std::string craftLexicon(const std::vector<Unit>& units, const std::vector<TokenRecord>& tokens,
                         const std::string& features) {
    // The header sizes follow the record counts, 8 bytes per unit and 16 per token, so the
    // assembled file always matches its header.
    std::string bytes = lexiconHeader(static_cast<std::uint32_t>(8 * units.size()),
                                      static_cast<std::uint32_t>(16 * tokens.size()),
                                      static_cast<std::uint32_t>(features.size()));
    for (const Unit& unit : units) {
        std::string record(8, '\0');
        std::memcpy(record.data(), &unit.base, 4);
        put32(record, 4, unit.check);
        bytes += record;
    }
    for (const TokenRecord& token : tokens) {
        std::string record(16, '\0');
        put16(record, 0, token.left);
        put16(record, 2, token.right);
        std::memcpy(record.data() + 6, &token.cost, 2);
        put32(record, 8, token.featureOffset);
        bytes += record;
    }
    return bytes + features;
}

// Any other exception escapes to the test. It also checks that what() wraps the payload in the
// model-not-loaded text.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::modelNotLoaded);
        EXPECT_EQ(std::string(error.what()),
                  "DudevaRer model '" + error.payload() + "' not loaded. Call initialize() first.");
        return error.payload();
    }
    return "no error";
}

// One 32-byte name per category, then one 4-byte record for each of 65535 code points. For
// example, charBin(1) is 4 + 32 + 262140 = 262176 bytes.
std::string charBin(std::uint32_t categories, std::size_t extra = 0) {
    std::string bytes(4 + 32 * categories + 4 * 65535 + extra, '\0');
    put32(bytes, 0, categories);
    return bytes;
}

// A 4-byte header of two 16-bit sizes, followed by 2 bytes per cost.
std::string matrixBin(std::uint16_t left, std::uint16_t right, std::size_t costs) {
    std::string bytes(4 + 2 * costs, '\0');
    put16(bytes, 0, left);
    put16(bytes, 2, right);
    return bytes;
}

TEST(JapaneseMecabDictionary, LexiconChecksGiveTheirMessages) {
    std::string wrongVersion = lexiconHeader(8, 16, 1);
    put32(wrongVersion, 4, 101);
    std::string zeroLexiconSize = lexiconHeader(8, 16, 1);
    put32(zeroLexiconSize, 12, 0);
    // The header is all zero except the version, so every section size is zero.
    std::string versionOnly(72, '\0');
    put32(versionOnly, 4, 102);
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {std::string(71, '\x66'), "MeCab dictionary sys.dic is truncated"},
        {wrongVersion + std::string(25, '\0'), "MeCab dictionary sys.dic has version 101, expected 102"},
        {versionOnly, "MeCab dictionary sys.dic has an empty section"},
        {zeroLexiconSize + std::string(25, '\0'), "MeCab dictionary sys.dic has an empty section"},
        {lexiconHeader(12, 16, 1) + std::string(29, '\0'), "MeCab dictionary sys.dic has an empty section"},
        {lexiconHeader(8, 24, 1) + std::string(33, '\0'), "MeCab dictionary sys.dic has an empty section"},
        {lexiconHeader(8, 16, 1, 0) + std::string(25, '\0'), "MeCab dictionary sys.dic has an empty section"},
        {lexiconHeader(8, 16, 1) + std::string(24, '\0'), "MeCab dictionary sys.dic is 96 bytes, header implies 97"},
        {lexiconHeader(8, 16, 1) + std::string(26, '\0'), "MeCab dictionary sys.dic is 98 bytes, header implies 97"},
    };
    // 71 bytes cannot hold the header. Section sizes that are not a multiple of the record width
    // (12 bytes of units, 24 of tokens), a zero lexicon size and zero left contexts all give the
    // empty-section message, even where the total length matches. A total one short of or one over
    // 97 is reported with both numbers.
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf([&] { Dictionary::validateLexicon(c.bytes, "sys.dic"); }), c.message);
    }
    // 72 + 8 + 16 + 1 = 97 bytes, so this file is accepted.
    EXPECT_NO_THROW(Dictionary::validateLexicon(lexiconHeader(8, 16, 1) + std::string(25, '\0'), "sys.dic"));
}

TEST(JapaneseMecabDictionary, CategoryAndMatrixChecksGiveTheirMessages) {
    EXPECT_NO_THROW(Dictionary::validateCharCategories(charBin(1)));
    EXPECT_EQ(charBin(1).size(), 262176u);
    // One byte beyond the expected size is rejected, and the message gives the actual size and the
    // category count.
    EXPECT_EQ(messageOf([] { Dictionary::validateCharCategories(charBin(1, 1)); }),
              "MeCab char.bin is 262177 bytes with 1 categories");
    // Zero categories fail even though 4 + 262140 = 262144 bytes fits the layout.
    EXPECT_EQ(messageOf([] { Dictionary::validateCharCategories(charBin(0)); }),
              "MeCab char.bin is 262144 bytes with 0 categories");
    EXPECT_EQ(messageOf([] { Dictionary::validateCharCategories("\x01\0\0"); }), "MeCab char.bin is truncated");

    EXPECT_NO_THROW(Dictionary::validateConnectionMatrix(matrixBin(2, 3, 6)));
    // A zero dimension fails although 4 bytes do hold 0 costs. In the next case, 5 costs fall one
    // short of 2×3.
    EXPECT_EQ(messageOf([] { Dictionary::validateConnectionMatrix(matrixBin(0, 5, 0)); }),
              "MeCab matrix.bin is 4 bytes for 0\u00D75 contexts");
    EXPECT_EQ(messageOf([] { Dictionary::validateConnectionMatrix(matrixBin(2, 3, 5)); }),
              "MeCab matrix.bin is 14 bytes for 2\u00D73 contexts");
    EXPECT_EQ(messageOf([] { Dictionary::validateConnectionMatrix(std::string("\x02\0\x02", 3)); }),
              "MeCab matrix.bin is truncated");
}

class JapaneseMecabDictionaryFiles : public ::testing::Test {
protected:
    // These words give 東 two entries and 東京 one, give 語 a negative cost with a '*' field and an
    // extra field, and give 単 a single feature field.
    void SetUp() override {
        TinyMecabDictionary tiny;
        tiny.words =
            "東京,1,1,100,名詞,トーキョー,とうきょう\n東,1,1,200,名詞,ヒガシ,ひがし\n東,0,1,250,接頭,ヒガシ,ひがし\n"
            "語,1,0,-300,a,*,b,c\n単,1,1,5,solo\n";
        ASSERT_NO_FATAL_FAILURE(tiny.compile(folder.path()));
    }

    std::string read(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TemporaryFolder folder;
};

TEST_F(JapaneseMecabDictionaryFiles, OpensAndValidatesACompiledDictionary) {
    const Dictionary dictionary(folder.path());
    EXPECT_EQ(dictionary.categoryNames(), (std::vector<std::string>{"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC",
                                                                    "ALPHA", "HIRAGANA", "KATAKANA"}));
    EXPECT_EQ(dictionary.leftSize(), 2);
    EXPECT_EQ(dictionary.rightSize(), 2);
    // Indexes at or past a size of 2 read as cost 0 rather than failing.
    EXPECT_EQ(dictionary.connectionCost(0, 1), 10);
    EXPECT_EQ(dictionary.connectionCost(1, 0), 20);
    EXPECT_EQ(dictionary.connectionCost(2, 0), 0);
    EXPECT_EQ(dictionary.connectionCost(0, 2), 0);
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
        EXPECT_NO_THROW(Dictionary::validateAsset(name, folder / name)) << name;
    }
}

TEST_F(JapaneseMecabDictionaryFiles, PrefixSearchComesShortestFirst) {
    const Dictionary dictionary(folder.path());
    const std::string text = "x東京です";
    // The search starts at byte 1, after the ASCII x. Each match pairs a value, whose low byte is
    // the token count, with the matched byte length: 東 is 3 bytes with two tokens, and 東京 is 6
    // bytes with one.
    const auto matches = dictionary.system().commonPrefixSearch(text, 1);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].second, 3);
    EXPECT_EQ(matches[0].first & 0xFF, 2);
    EXPECT_EQ(matches[1].second, 6);
    EXPECT_EQ(matches[1].first & 0xFF, 1);

    // entries expands those matches in order, so the two 東 tokens come before 東京's.
    const auto entries = dictionary.system().entries(text, 1);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].byteLength, 6);
    EXPECT_EQ(entries[2].cost, 100);
    EXPECT_EQ(dictionary.system().feature(entries[2].featureOffset),
              (Dictionary::Feature{"名詞", "トーキョー", "とうきょう"}));
    // At offset 0 the text begins with x, which starts no word, and offset 100 lies past the end
    // of the text.
    EXPECT_TRUE(dictionary.system().entries(text, 0).empty());
    EXPECT_TRUE(dictionary.system().entries(text, 100).empty());
    // The string_view overload needs the whole text to be a word: 東 has two entries, 東京で has none.
    EXPECT_EQ(dictionary.system().entries(std::string_view("東")).size(), 2u);
    EXPECT_TRUE(dictionary.system().entries(std::string_view("東京で")).empty());

    // Unknown-word entries are looked up by category name.
    const auto unknown = dictionary.unknown().entries(std::string_view("KANJI"));
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].cost, 3000);
    EXPECT_EQ(dictionary.unknown().feature(unknown[0].featureOffset), (Dictionary::Feature{"unk", "", ""}));
}

TEST_F(JapaneseMecabDictionaryFiles, FeatureFieldsAndSignedCosts) {
    const Dictionary dictionary(folder.path());
    const auto word = dictionary.system().entries(std::string_view("語"));
    ASSERT_EQ(word.size(), 1u);
    EXPECT_EQ(word[0].cost, -300);
    EXPECT_EQ(word[0].leftID, 1);
    EXPECT_EQ(word[0].rightID, 0);
    // A feature holds part of speech, pronunciation and reading. Here '*' becomes empty and the
    // fourth field, c, is dropped.
    EXPECT_EQ(dictionary.system().feature(word[0].featureOffset), (Dictionary::Feature{"a", "", "b"}));
    const auto single = dictionary.system().entries(std::string_view("単"));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(dictionary.system().feature(single[0].featureOffset), (Dictionary::Feature{"solo", "", ""}));
    // An offset far past the feature text gives an empty Feature.
    EXPECT_EQ(dictionary.system().feature(1 << 30), Dictionary::Feature{});
}

TEST_F(JapaneseMecabDictionaryFiles, CharInfoUnpacksTheCodePointRecord) {
    const Dictionary dictionary(folder.path());
    const auto katakana = dictionary.charInfo(U'カ');
    // KATAKANA is index 7 of categoryNames, so its type mask is bit 7. KANJI is index 2.
    EXPECT_EQ(katakana.defaultType, 7);
    EXPECT_EQ(katakana.type, 1 << 7);
    EXPECT_EQ(katakana.length, 2);
    EXPECT_TRUE(katakana.group);
    EXPECT_TRUE(katakana.invoke);
    const auto kanji = dictionary.charInfo(U'東');
    EXPECT_EQ(kanji.defaultType, 2);
    EXPECT_FALSE(kanji.group);
    EXPECT_FALSE(kanji.invoke);
    // 0xFFFF and the scalars above it share the record of U+0000, while A has its own record.
    EXPECT_EQ(dictionary.charInfo(0xFFFF), dictionary.charInfo(0));
    EXPECT_EQ(dictionary.charInfo(U'\U0001F600'), dictionary.charInfo(0));
    EXPECT_NE(dictionary.charInfo(U'A'), dictionary.charInfo(0));
}

TEST_F(JapaneseMecabDictionaryFiles, CategoryNameOfThirtyTwoBytesIsReadWhole) {
    std::string bytes = charBin(1);
    // A name that fills all 32 bytes, with no terminating zero, still comes back whole.
    std::memset(bytes.data() + 4, 'X', 32);
    TinyMecabDictionary::write(folder / "char.bin", bytes);
    const Dictionary dictionary(folder.path());
    EXPECT_EQ(dictionary.categoryNames(), std::vector<std::string>{std::string(32, 'X')});
}

TEST_F(JapaneseMecabDictionaryFiles, ContextMismatchNamesTheLexicon) {
    std::string unknown = read("unk.dic");
    // Byte 16 of a lexicon header is its left context count. Setting it to 3 against matrix.bin's
    // 2 gives the mismatch.
    put32(unknown, 16, 3);
    TinyMecabDictionary::write(folder / "unk.dic", unknown);
    EXPECT_EQ(messageOf([&] { Dictionary dictionary(folder.path()); }),
              "MeCab dictionary contexts 3\u00D72 do not match matrix.bin 2\u00D72");
}

TEST_F(JapaneseMecabDictionaryFiles, TheFirstBrokenFileEndsTheConstruction) {
    TinyMecabDictionary::write(folder / "matrix.bin", std::string(3, '\0'));
    EXPECT_EQ(messageOf([&] { Dictionary dictionary(folder.path()); }), "MeCab matrix.bin is truncated");
    // With unk.dic broken as well, its message wins, so unk.dic is checked before matrix.bin. A
    // missing sys.dic, or a folder under that name, fails with std::system_error ahead of both.
    TinyMecabDictionary::write(folder / "unk.dic", std::string(10, '\0'));
    EXPECT_EQ(messageOf([&] { Dictionary dictionary(folder.path()); }), "MeCab dictionary unk.dic is truncated");
    fs::remove(folder / "sys.dic");
    EXPECT_THROW(Dictionary dictionary(folder.path()), std::system_error);
    fs::create_directory(folder / "sys.dic");
    EXPECT_THROW(Dictionary dictionary(folder.path()), std::system_error);
}

TEST(JapaneseMecabDictionary, ValidateAssetChecksByName) {
    TemporaryFolder folder;
    TinyMecabDictionary::write(folder / "ja_words.txt", "東京都\n");
    TinyMecabDictionary::write(folder / "empty.txt", "");
    TinyMecabDictionary::write(folder / "short.bin", "abc");
    EXPECT_NO_THROW(Dictionary::validateAsset("ja_words.txt", folder / "ja_words.txt"));
    // Each asset name picks its own check. An empty word list, a short lexicon, a short char.bin
    // and an empty matrix.bin each give their own message.
    EXPECT_EQ(messageOf([&] { Dictionary::validateAsset("ja_words.txt", folder / "empty.txt"); }),
              "Japanese G2P asset ja_words.txt is empty");
    EXPECT_EQ(messageOf([&] { Dictionary::validateAsset("unk.dic", folder / "short.bin"); }),
              "MeCab dictionary unk.dic is truncated");
    EXPECT_EQ(messageOf([&] { Dictionary::validateAsset("char.bin", folder / "short.bin"); }),
              "MeCab char.bin is truncated");
    EXPECT_EQ(messageOf([&] { Dictionary::validateAsset("matrix.bin", folder / "empty.txt"); }),
              "MeCab matrix.bin is truncated");
    // A missing file and a FIFO both fail with std::system_error rather than a validation message.
    EXPECT_THROW(Dictionary::validateAsset("sys.dic", folder / "missing"), std::system_error);
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(Dictionary::validateAsset("ja_words.txt", folder / "pipe"), std::system_error);
}

// Units 1 + c lead from the root (base 0) on byte c; the tests below break that walk.
TEST(JapaneseMecabDictionary, MalformedDoubleArrayEndsTheSearch) {
    TemporaryFolder folder;
    // Writes a lexicon with the given units and one token, then searches from offset 0.
    const auto search = [&](const std::vector<Unit>& units, std::string_view text) {
        TinyMecabDictionary::write(folder / "sys.dic", craftLexicon(units, {{1, 1, 7, 0}}, "f\0"));
        return Dictionary::Lexicon(folder / "sys.dic").commonPrefixSearch(text, 0);
    };
    // "a" (0x61) reaches unit 0x62 whose base -1 is a negative base for the next step.
    std::vector<Unit> negativeStep(0x64, {0, 0xFFFFFFFF});
    negativeStep[0] = {0, 0};
    negativeStep[0x62] = {-1, 0};
    EXPECT_TRUE(search(negativeStep, "ab").empty());

    // A terminal of base INT32_MIN gives a value far outside the token table.
    std::vector<Unit> minimum = {{1, 0}, {INT32_MIN, 1}};
    // The empty text reaches the root's terminal immediately. The value -base - 1, taken in 64
    // bits, is INT32_MAX.
    const auto matches = search(minimum, "");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].first, std::int64_t{INT32_MAX});
    EXPECT_TRUE(Dictionary::Lexicon(folder / "sys.dic").entries("", 0).empty());

    // A transition beyond the array.
    EXPECT_TRUE(search({{0, 0}}, "\xFF\xFF").empty());
    std::vector<Unit> farBase = {{0x7FFFFF00, 0}};
    EXPECT_TRUE(search(farBase, "zz").empty());
}

TEST(JapaneseMecabDictionary, TokenIndexesBeyondTheTableAreSkipped) {
    TemporaryFolder folder;
    // Root base 1: its terminal is unit 1 with value (1 << 8) + 2, tokens 1 and 2 of a one-record table.
    const std::vector<Unit> units = {{1, 0}, {-((1 << 8) + 2) - 1, 1}};
    TinyMecabDictionary::write(folder / "sys.dic", craftLexicon(units, {{1, 1, 7, 0}}, std::string("\0", 1)));
    const Dictionary::Lexicon lexicon(folder / "sys.dic");
    EXPECT_TRUE(lexicon.entries("", 0).empty());
    // A feature text of one zero byte gives an empty Feature.
    EXPECT_EQ(lexicon.feature(0), Dictionary::Feature{});
    // Out-of-range reads give a zero token record and a unit check of 0xFFFFFFFF. In range, token
    // 0 has cost 7.
    EXPECT_EQ(lexicon.token(1).cost, 0);
    EXPECT_EQ(lexicon.token(0).cost, 7);
    EXPECT_EQ(lexicon.unit(2).second, 0xFFFFFFFFu);
}

TEST(JapaneseMecabDictionary, StockIpadicOpensAndValidates) {
    // Needs the system ipadic installed at this fixed path.
    const fs::path stock = "/var/lib/mecab/dic/ipadic-utf8";
    const Dictionary dictionary(stock);
    EXPECT_GT(dictionary.system().tokenCount(), 300000);
    EXPECT_FALSE(dictionary.system().entries(std::string_view("東京")).empty());
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
        EXPECT_NO_THROW(Dictionary::validateAsset(name, stock / name)) << name;
    }
}

}  // namespace
}  // namespace tessaro
