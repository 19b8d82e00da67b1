/*
 * Tests the Nano tokenizer, which is loaded from vocab.json, merges.txt and added_tokens.json
 * written to a temporary folder. The test vocabulary maps every byte character to its byte value
 * and gives merged symbols the ids after 255. The tests cover byte-level BPE encoding, added-token
 * matching (including across 64 KiB windows), how merges are parsed, load and validate errors,
 * punctuation normalisation, round trips through a learnt vocabulary and concurrent use. It also
 * pins the shared byte-to-character table.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include "MalformedAsset.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/support/ByteLevelBpeFixture.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

using Ids = std::vector<std::int64_t>;

// All 256 byte characters (id = byte value) and these merged symbols.
constexpr const char* mergesText =
    "#version: 0.2\n"
    "H e\n"          // He 256
    "l l\n"          // ll 257
    "He ll\n"        // Hell 258
    "Hell o\n"       // Hello 259
    "\u0120 w\n"     // Ġw 260
    "o r\n"          // or 261
    "\u0120w or\n"   // Ġwor 262
    "l d\n"          // ld 263
    "\u0120wor ld\n" // Ġworld 264
    "\n"
    "# a comment\n"  // a merge key that no pair matches
    "t '\n"          // t' 265
    "' s\n"          // 's 266
    "' S\n"          // 'S 267
    "x y\n"          // xy: not in the vocabulary
    " q r\n"         // never trimmed, so never matches
    "a b\r\n"        // a CR LF line matches no pair
    "\u0120 b\n";    // Ġb 268

// Merged symbols get ids in list order: "He" is 256 and so on up to "ab" at 270. "qr" and "ab"
// have ids, but mergesText has no usable merge for them, so they stay bytes.
nlohmann::ordered_json nanoVocab() {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    const auto& table = ByteLevelBpe::bytesToUnicode();
    for (int byte = 0; byte < 256; ++byte) vocab[table[static_cast<std::size_t>(byte)]] = byte;
    int id = 256;
    for (const char* symbol : {"He", "ll", "Hell", "Hello", "\u0120w", "or", "\u0120wor", "ld", "\u0120world", "t'",
                               "'s", "'S", "\u0120b", "qr", "ab"}) {
        vocab[symbol] = id++;
    }
    return vocab;
}

class ChatterboxNanoTokenizerTest : public ::testing::Test {
protected:
    // Each call writes the three files under tokenizer/ and builds a tokenizer from them.
    ChatterboxNanoTokenizer load(const std::string& vocab, const std::string& merges, const std::string& added) {
        return ChatterboxNanoTokenizer(folder_.write("tokenizer/vocab.json", vocab),
                                       folder_.write("tokenizer/merges.txt", merges),
                                       folder_.write("tokenizer/added_tokens.json", added));
    }
    // "<|end" is a prefix of "<|endoftext|>". This lets the encoding cases check which of the two
    // matches.
    ChatterboxNanoTokenizer standard() {
        return load(nanoVocab().dump(), mergesText, R"({"<|end": 271, "<|endoftext|>": 270})");
    }

    testsupport::TemporaryFolder folder_;
};

// Checks that the table holds 256 distinct characters and that exactly 188 bytes map to their own
// code point. The remaining bytes map upward from U+0100, as the spot checks for 0, 32, 127 and
// 173 show.
TEST(ByteLevelBpe, ByteTableIsTheGpt2Mapping) {
    const auto& table = ByteLevelBpe::bytesToUnicode();
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 256u);
    int identities = 0;
    for (int byte = 0; byte < 256; ++byte) {
        std::string own;
        platform::text::UnicodeText::appendUtf8(own, static_cast<char32_t>(byte));
        if (table[static_cast<std::size_t>(byte)] == own) ++identities;
    }
    EXPECT_EQ(identities, 188);
    EXPECT_EQ(table[0], "\u0100");
    EXPECT_EQ(table[32], "\u0120");
    EXPECT_EQ(table[127], "\u0121");
    EXPECT_EQ(table[173], "\u0143");
    EXPECT_EQ(table[33], "!");
    EXPECT_EQ(table[255], "\u00ff");
    // A space becomes "Ġ", so the leading space joins the next word.
    EXPECT_EQ(ByteLevelBpe::mapBytes(" w\xf0\x9f\x98\x80"), "\u0120w\u00f0\u0141\u013a\u0122");
}

// "hi<|endoftext|>there" takes the whole added token over its prefix "<|end", while "a<|end|>" can
// only match "<|end" and leaves "|" and ">" as bytes. The merged "xy" has no id and yields
// nothing, which leaves only z.
TEST_F(ChatterboxNanoTokenizerTest, EncodesTheEdgeCases) {
    const auto tokenizer = standard();
    const std::vector<std::pair<std::string, Ids>> cases = {
        {"Hello world", {259, 264}},
        {"a  b", {97, 32, 268}},                    // "a", " ", " b"
        {"it's", {105, 116, 266}},                  // "it", "'s": no "t'" across words
        {"IT'S", {73, 84, 39, 83}},                 // "IT", "'", "S"
        {"\U0001F600", {240, 159, 152, 128}},       // four byte symbols
        {"hi<|endoftext|>there", {104, 105, 270, 116, 104, 101, 114, 101}},
        {"a<|end|>", {97, 271, 124, 62}},
        {"xyz", {122}},                             // "xy" is not in the vocabulary
        {"qr", {113, 114}},
        {"ab", {97, 98}},
        {"", {}},
        {"\xff", {239, 191, 189}},                  // read as U+FFFD
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tokenizer.encode(text), expected) << text;
}

// Only a "#version" line at the very top is skipped. Other lines starting with "#" are merges, so
// "# #" and "## #" build "###". The last row lacks them and leaves three single "#" bytes.
TEST_F(ChatterboxNanoTokenizerTest, OnlyAFirstVersionLineIsSkippedAndHashMergesCount) {
    nlohmann::ordered_json vocab = nanoVocab();
    vocab["\u0120#"] = 300;
    vocab["##"] = 301;
    vocab["###"] = 302;
    const std::string merges = "\u0120 #\n# #\n## #\n";
    const struct {
        std::string merges;
        Ids expected;
    } rows[] = {
        {"#version: 0.2\n" + merges, {300, 302}},  // " ####" as "\u0120#" "###"
        {merges, {300, 302}},
        {"\n#version: 0.2\n" + merges, {300, 302}},   // a later "#version" line is a (useless) merge
        {"#version: 0.2\n\u0120 #\n", {300, 35, 35, 35}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(load(vocab.dump(), row.merges, "{}").encode(" ####"), row.expected) << row.merges;
    }
}

TEST_F(ChatterboxNanoTokenizerTest, AddedTokensOfEqualLengthKeepTheFilesOrder) {
    // Both are one character, canonically equal: the first in the file wins. A
    // repeated name keeps its first place and its last value.
    EXPECT_EQ(load("{}", "", R"({"\u00e9": 5, "e\u0301": 6, "\u00e9": 7})").encode("x\u00e9"), (Ids{7}));
    EXPECT_EQ(load("{}", "", R"({"e\u0301": 6, "\u00e9": 5})").encode("e\u0301x"), (Ids{6}));
}

TEST_F(ChatterboxNanoTokenizerTest, AnEmptyAddedTokenNeverMatches) {
    // It would match at every place without moving on.
    EXPECT_EQ(load(nanoVocab().dump(), "", R"({"": 9, "b": 10})").encode("ab"), (Ids{97, 10}));
}

// Long texts are cut in windows of 64 KiB: tokens across a window's end, and
// tokens longer than a window, are found as in a short text.
TEST_F(ChatterboxNanoTokenizerTest, LongTextsCutLikeTheirPieces) {
    const auto tokenizer = standard();
    // The token starts one byte before the first window's end.
    std::string accents = "x";
    for (int i = 0; i < 32767; ++i) accents += "\u00e9";
    Ids expected = tokenizer.encode(accents);
    expected.push_back(270);
    expected.push_back(97);
    EXPECT_EQ(tokenizer.encode(accents + "<|endoftext|>a"), expected);

    // At 70002 bytes, this added token is longer than a whole window.
    const std::string longToken = "<" + std::string(70'000, 'a') + ">";
    const auto wide = load(nanoVocab().dump(), "", nlohmann::json{{longToken, 300}}.dump());
    EXPECT_EQ(wide.encode("b" + longToken + "c" + longToken), (Ids{98, 300, 99, 300}));

    // Every piece ends in an added token, so encoding the whole text must equal joining the
    // pieces' encodings.
    testsupport::TextGenerator generator(3);
    std::string text;
    Ids pieces;
    while (text.size() < 300'000) {
        const std::string piece = "x " + generator.next() + (text.size() % 3 ? "<|endoftext|>" : "<|end");
        text += piece;
        const Ids ids = tokenizer.encode(piece);
        pieces.insert(pieces.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(tokenizer.encode(text), pieces);
}

// Shape errors name the file they come from. JSON syntax errors and numbers too large for a double
// surface as nlohmann parse errors, and a missing file throws std::system_error.
TEST_F(ChatterboxNanoTokenizerTest, LoadFailuresNameTheFile) {
    EXPECT_EQ(malformedAssetMessage([&] { load("[1]", "", "{}"); }), "vocab.json: not an object");
    EXPECT_EQ(malformedAssetMessage([&] { load(R"({"a": 1.5})", "", "{}"); }), "vocab.json: non-integer id for 'a'");
    EXPECT_EQ(malformedAssetMessage([&] { load("{}", "", R"({"x": "7"})"); }),
              "added_tokens.json: non-integer id for 'x'");
    EXPECT_EQ(malformedAssetMessage([&] { load("{}", "", "true"); }), "added_tokens.json: not an object");
    EXPECT_EQ(malformedAssetMessage([&] { load("{}", "a b\n\xc3(\n", "{}"); }), "merges.txt: not UTF-8 text");
    EXPECT_THROW(load("{", "", "{}"), nlohmann::json::parse_error);
    EXPECT_THROW(load(R"({"a": 1e400})", "", "{}"), nlohmann::json::parse_error);
    EXPECT_THROW(load("{}", "", R"({"<|x|>": -1e400})"), nlohmann::json::parse_error);
    EXPECT_THROW(ChatterboxNanoTokenizer(folder_ / "none.json", folder_ / "none.txt", folder_ / "none2.json"),
                 std::system_error);
}

TEST_F(ChatterboxNanoTokenizerTest, ValidateChecksVocabAndAddedTokens) {
    // The standard set's highest id is 271, so a limit of 272 passes.
    EXPECT_NO_THROW(standard().validate(272));
    // Ids must lie in 0 up to the limit, exclusive. One equal to the limit fails, and so does a
    // negative added-token id.
    EXPECT_EQ(malformedAssetMessage([&] { load(R"({"x": 50276})", "", "{}").validate(50276); }),
              "vocab id 50276 for 'x' outside 0..<50276");
    EXPECT_EQ(malformedAssetMessage([&] { load(R"({"x": 1})", "", R"({"<|endoftext|>": -1})").validate(50276); }),
              "added-token id -1 for '<|endoftext|>' outside 0..<50276");
}

TEST(ChatterboxNanoTokenizerPuncNorm, NormalisesPunctuationAndWhiteSpace) {
    // The cases show several rules. Empty text becomes a fixed sentence, white space alone becomes
    // empty, and the first letter is upper-cased (ß to "SS"). A full stop is added unless the text
    // already ends in punctuation; the CJK full stop does not count. Dashes become "-", curly
    // quotes become straight ones, ":" and "…" become ",", and a space before a comma is dropped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "You need to add some text for me to talk."},
        {"   ", ""},
        {" \n\u00a0", ""},
        {"  hello", "hello."},
        {"hello world", "Hello world."},
        {"\u597d\u3002", "\u597d\u3002."},
        {"wait... what", "Wait... what."},
        {"a - b", "A - b."},
        {"a \u2014 b", "A - b."},
        {"a; b", "A; b."},
        {"...", "..."},
        {"\u00df", "SS."},
        {"Hi ,there", "Hi,there."},
        {"\u201cq\u201d \u2018x\u2019 a\u2013b: c\u2026", "\"q\" 'x' a-b, c,"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(text), expected) << text;
}

TEST_F(ChatterboxNanoTokenizerTest, RoundTripsGeneratedTextThroughTheVocabulary) {
    // A vocabulary with 60 merges learnt from the sample text. Its merges are written in order
    // after a version line.
    const auto learnt = testsupport::ByteLevelVocabulary::learnt(testsupport::sampleText(), 60);
    std::string merges = "#version: 0.2\n";
    for (const auto& [left, right] : learnt.merges) merges += left + " " + right + "\n";
    const auto tokenizer = load(learnt.vocab.dump(), merges, "{}");
    testsupport::TextGenerator generator(11);
    // Each of 10000 generated texts must decode back to itself exactly.
    for (int i = 0; i < 10000; ++i) {
        const std::string text = generator.next();
        ASSERT_EQ(learnt.decode(tokenizer.encode(text)), text) << text;
    }
}

TEST_F(ChatterboxNanoTokenizerTest, EightThreadsGetTheSerialResults) {
    const auto tokenizer = standard();
    testsupport::TextGenerator generator(5);
    std::vector<std::string> texts;
    for (int i = 0; i < 32; ++i) texts.push_back(generator.next() + "<|endoftext|>Hello world");
    std::vector<Ids> serial;
    for (const auto& text : texts) serial.push_back(tokenizer.encode(text));
    // A count per thread makes the final comparison show which thread went wrong. All eight share
    // one const tokenizer.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < 100; ++round) {
                const std::size_t i = (t + round) % texts.size();
                if (tokenizer.encode(texts[i]) != serial[i]) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tessaro
