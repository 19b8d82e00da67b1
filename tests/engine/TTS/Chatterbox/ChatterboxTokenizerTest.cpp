/*
 * Checks ChatterboxTokenizer: loading tokenizer.json, encoding text behind a language tag,
 * lower-casing and Unicode decomposition, BPE merge ranks and the unknown-id fallback. It also
 * covers load and validate errors, the static puncNorm normaliser, and concurrent encode calls.
 * Each test writes JSON into a temporary folder and builds the tokenizer from that path. encode is
 * called on a const tokenizer, and the threaded test checks that concurrent calls on one instance
 * give the serial results.
 */
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include "MalformedAsset.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

using Ids = std::vector<std::int64_t>;

// About forty entries: single characters, a few merged words, the added tokens
// and merges both as strings and as pairs, with "x y" listed at 3 and 9.
nlohmann::ordered_json graphemeTokenizer() {
    // Merges mix "a b" strings with two-element arrays and also hold 42 and a three-element array;
    // the tests expect the file to load anyway. Ranks count from 0 in list order, so "y z" ranks 5
    // and the second "x y" ranks 9.
    return nlohmann::ordered_json::parse(R"({
      "version": "1.0",
      "model": {
        "type": "BPE",
        "vocab": {"<pad>": 0, "[en]": 2, "[SPACE]": 3, "[S": 4, "h": 5, "e": 6, "l": 7, "o": 8, "w": 9,
                  "r": 10, "d": 11, "he": 12, "ll": 13, "hell": 14, "hello": 15, "wo": 16, "[": 17, "]": 18,
                  "x": 19, "a": 20, "_": 21, "1": 22, "\u0301": 23, ",": 24, "y": 25, "z": 26, "b": 27,
                  "a_": 28, "a_1": 29, "[UNK]": 30, "xy": 31, "yz": 32, "!": 33, ".": 34, "c": 35, "t": 36,
                  "i": 37, "s": 38, "n": 39},
        "merges": ["h e", ["l", "l"], "he ll", "x y", ["hell", "o"], "y z", "w o", 42, ["a", "b", "c"], "x y",
                   "a _", ["a_", "1"]]
      },
      "added_tokens": [
        {"id": 2, "content": "[en]", "special": true},
        {"id": 4, "content": "[S"},
        {"id": 3, "content": "[SPACE]"},
        {"id": 0, "content": "<pad>"}
      ]
    })");
}

class ChatterboxTokenizerTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& json) { return folder_.write("tokenizer.json", json); }
    std::filesystem::path writeJson(const nlohmann::ordered_json& json) { return write(json.dump()); }

    testsupport::TemporaryFolder folder_;
};

struct EncodeCase {
    const char* name;
    std::string text;
    std::string language;
    Ids expected;
};

TEST_F(ChatterboxTokenizerTest, EncodesTheEdgeCases) {
    const ChatterboxTokenizer tokenizer(writeJson(graphemeTokenizer()));
    // For "Hello world" in EN, the tag [en] is 2. "hello" merges h e, l l, he ll and hell o into
    // 15, and the space becomes [SPACE] 3. "world" gets only w o, giving 16, 10, 7, 11. Under
    // language "xx", the tag [xx] is no added token and is split into [, x, x, ].
    const std::vector<EncodeCase> cases = {
        {"tag, words and [SPACE]", "Hello world", "EN", {2, 15, 3, 16, 10, 7, 11}},
        {"empty text is the tag alone", "", "en", {2}},
        {"unknown tag goes through the split", "x", "xx", {17, 19, 19, 18, 19}},
        {"a space is the longest added token, not [S", "a b", "en", {2, 20, 3, 27}},
        {"a [ that starts no added token stays in its run", "[x", "en", {2, 17, 19}},
        {"<pad> is never produced", "a<pad>", "en", {2, 20, 30, 30, 20, 11, 30}},
        {"é is decomposed before merging", "\u00e9", "en", {2, 6, 23}},
        {"É is lower-cased, then decomposed", "\u00c9", "en", {2, 6, 23}},
        {"a tab produces nothing", "a\tb", "en", {2, 20, 27}},
        {"a line break produces nothing", "a\nb\r\n", "en", {2, 20, 27}},
        {"digits and _ are word characters", "a_1", "en", {2, 29}},
        {"a missing symbol is [UNK]", "q", "en", {2, 30}},
        {"a key listed at 3 and 9 ranks 9", "xyz", "en", {2, 19, 32}},
        {"each pass joins one pair, leftmost first", "hellohello", "en", {2, 15, 15}},
        {"invalid UTF-8 reads as U+FFFD", "a\xff", "en", {2, 20, 30}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(tokenizer.encode(testCase.text, testCase.language), testCase.expected) << testCase.name;
    }
}

// ASCII words are lower-cased apart from the rest: the result must still be
// that of mapping the whole text.
TEST_F(ChatterboxTokenizerTest, LowerCasingAndDecompositionMatchTheWholeTextsAcrossScripts) {
    auto json = graphemeTokenizer();
    json["model"]["vocab"]["\u03c3"] = 40;
    json["model"]["vocab"]["\u03c2"] = 41;
    json["model"]["vocab"]["\u03bf"] = 42;
    const ChatterboxTokenizer tokenizer(writeJson(json));
    // Σ becomes the final form ς (41) before a space and σ (40) before A. The mathematical capital
    // decomposes to a capital A after lower-casing has run; the vocab holds only lower-case a, so
    // it is [UNK] 30.
    const std::vector<EncodeCase> cases = {
        {"sigma is final only at a word's end", "\u039f\u03a3 \u039f\u03a3A", "en", {2, 42, 41, 3, 42, 40, 20}},
        {"a no-break space decomposes to [SPACE]", "a\u00a0b", "en", {2, 20, 3, 27}},
        {"ASCII words beside others", "HELLO \u00c9 HELLO", "en", {2, 15, 3, 6, 23, 3, 15}},
        {"a compatibility capital decomposes to an upper-case letter", "\U0001D400", "en", {2, 30}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(tokenizer.encode(testCase.text, testCase.language), testCase.expected) << testCase.name;
    }
}

TEST_F(ChatterboxTokenizerTest, AddedTokensOfEqualLengthKeepTheFilesOrder) {
    const auto file = write(R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[\u00e9]", "id": 5},
                                {"content": "[e\u0301]", "id": 6}, {"content": "[en]", "id": 2}]})");
    // After decomposition both contents read the same and match the same span, so the first in the
    // file, id 5, wins.
    EXPECT_EQ(ChatterboxTokenizer(file).encode("[\u00e9]", "en"), (Ids{2, 5}));
}

TEST_F(ChatterboxTokenizerTest, FallbackIdIsOneWithoutUnk) {
    // With no [UNK] in the vocab the fallback is id 1. Since [en] is neither an added token nor in
    // the vocab, its characters fall back to 1 too.
    const ChatterboxTokenizer tokenizer(write(R"({"model": {"vocab": {"a": 0}}})"));
    EXPECT_EQ(tokenizer.unkId(), 1);
    EXPECT_EQ(tokenizer.encode("aq", "en"), (Ids{1, 1, 1, 1, 0, 1}));  // "[", "e", "n", "]", "a", "q"
}

TEST_F(ChatterboxTokenizerTest, LoadFailuresGiveTheirMessages) {
    // model.vocab must be an object of integer ids, so 1.5, 1e3, true and "7" are all rejected,
    // 1e3 even though its value is whole. Each added token needs string content and an integer id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([1, 2])", "tokenizer json missing model.vocab"},
        {R"({"vocab": {}})", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": []}})", "tokenizer json missing model.vocab"},
        {R"({"model": {"vocab": {"a": 1.5}}})", "tokenizer json: non-integer id for vocab entry 'a'"},
        {R"({"model": {"vocab": {"b": 1e3}}})", "tokenizer json: non-integer id for vocab entry 'b'"},
        {R"({"model": {"vocab": {"c": true}}})", "tokenizer json: non-integer id for vocab entry 'c'"},
        {R"({"model": {"vocab": {"d": "7"}}})", "tokenizer json: non-integer id for vocab entry 'd'"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[en]"}]})",
         "tokenizer json: malformed added_tokens entry"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": "[en]", "id": 2.5}]})",
         "tokenizer json: malformed added_tokens entry"},
        {R"({"model": {"vocab": {}}, "added_tokens": [{"content": 5, "id": 2}]})",
         "tokenizer json: malformed added_tokens entry"},
    };
    for (const auto& [json, message] : cases) {
        const auto file = write(json);
        EXPECT_EQ(malformedAssetMessage([&] { ChatterboxTokenizer tokenizer(file); }), message) << json;
    }
}

TEST_F(ChatterboxTokenizerTest, AddedTokensOfAnyOtherFormAreNone) {
    // An object, an array holding a non-object, and null all count as no added tokens. This
    // includes the valid [en] entry in the array, so the tag is split into [, e, n, ].
    for (const std::string added : {R"({"[en]": 2})", R"([[1], {"content": "[en]", "id": 2}])", "null"}) {
        const ChatterboxTokenizer tokenizer(
            write(R"({"model": {"vocab": {"[en]": 2, "[": 3, "e": 4, "n": 5, "]": 6}}, "added_tokens": )" + added +
                  "}"));
        EXPECT_EQ(tokenizer.encode("", "en"), (Ids{3, 4, 5, 6})) << added;
    }
}

TEST_F(ChatterboxTokenizerTest, FileFailuresPassUnchanged) {
    // Missing files and broken JSON keep their own exception types, the overflowing 1e400
    // included, rather than becoming malformed-asset messages.
    EXPECT_THROW(ChatterboxTokenizer(folder_ / "missing.json"), std::system_error);
    EXPECT_THROW(ChatterboxTokenizer(write("{\"model\": ")), nlohmann::json::parse_error);
    EXPECT_THROW(ChatterboxTokenizer(write(R"({"model": {"dropout": 1e400}})")), nlohmann::json::parse_error);
}

TEST_F(ChatterboxTokenizerTest, ValidateChecksVocabAddedTokensAndUnk) {
    // validate(n) requires every vocab id, added-token id and the [UNK] id to lie in 0..<n. The
    // largest vocab id here is 39 for n, so 40 passes and 39 fails.
    EXPECT_NO_THROW(ChatterboxTokenizer(writeJson(graphemeTokenizer())).validate(40));
    EXPECT_EQ(malformedAssetMessage([&] { ChatterboxTokenizer(writeJson(graphemeTokenizer())).validate(39); }),
              "tokenizer vocab id 39 for 'n' outside 0..<39");
    const auto addedOutside = write(R"({"model": {"vocab": {"[UNK]": 0}}, "added_tokens": [{"content": "[en]", "id": -1}]})");
    EXPECT_EQ(malformedAssetMessage([&] { ChatterboxTokenizer(addedOutside).validate(2454); }),
              "tokenizer added-token id -1 for '[en]' outside 0..<2454");
    const auto noUnk = write(R"({"model": {"vocab": {"a": 0}}})");
    // The fallback [UNK] id of 1 needs n of at least 2.
    EXPECT_EQ(malformedAssetMessage([&] { ChatterboxTokenizer(noUnk).validate(1); }),
              "tokenizer [UNK] id 1 out of range");
    EXPECT_NO_THROW(ChatterboxTokenizer(noUnk).validate(2));
}

TEST_F(ChatterboxTokenizerTest, ValidateRejectsIdsBeyondTheSignedRange) {
    // This id is past the signed 64-bit range and is reported as the largest signed value.
    const auto huge = write(R"({"model": {"vocab": {"[UNK]": 0, "a": 18446744073709551615}}})");
    EXPECT_EQ(malformedAssetMessage([&] { ChatterboxTokenizer(huge).validate(2454); }),
              "tokenizer vocab id 9223372036854775807 for 'a' outside 0..<2454");
}

TEST(ChatterboxTokenizerPuncNorm, NormalisesPunctuationAndWhiteSpace) {
    // Empty text becomes a fixed sentence and blank text a lone period. A leading letter is
    // capitalised (ß becomes SS), but not after leading spaces. A period is added unless the text
    // already ends in punctuation such as ? or the full-width 。 and ！, and dashes, semicolons,
    // ellipses and curly quotes are rewritten.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "You need to add some text for me to talk."},
        {"   ", "."},
        {"hello world", "Hello world."},
        {"  hello", "hello."},
        {"\u597d\u3002", "\u597d\u3002"},
        {"wait... what", "Wait,  what."},
        {"a - b", "A, b."},
        {"a \u2014 b", "A - b."},
        {"...", ","},
        {"\u00df", "SS."},
        {"a; b", "A,  b."},
        {"Hi ,there", "Hi,there."},
        {"a\u00a0\u00a0b\r\nc\t", "A b c."},
        {"\u201cq\u201d \u2018x\u2019 a\u2013b: c\u2026", "\"q\" 'x' a-b, c,"},
        {"Why?", "Why?"},
        {"\u4f60\u597d\uff01", "\u4f60\u597d\uff01"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ChatterboxTokenizer::puncNorm(text), expected) << text;
}

TEST_F(ChatterboxTokenizerTest, EightThreadsGetTheSerialResults) {
    const ChatterboxTokenizer tokenizer(writeJson(graphemeTokenizer()));
    const std::vector<std::string> texts = {"Hello world", "a_1 xyz", "\u00e9 hellohello", "[x a<pad>"};
    std::vector<Ids> serial;
    for (const auto& text : texts) serial.push_back(tokenizer.encode(text, "en"));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    // Each of eight threads cycles through the four texts 200 times on the one tokenizer. Each
    // counts mismatches in its own slot, so no counter is written by two threads.
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const std::size_t i = (t + static_cast<std::size_t>(round)) % texts.size();
                if (tokenizer.encode(texts[i], "en") != serial[i]) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tessaro
