/*
 * Tests NeuTtsBpeTokenizer from end to end. They cover encoding under the default split pattern
 * and how the vocabulary and added tokens are read from tokenizer.json, including skipped ids,
 * repeated keys and which kind of error each failure raises. They also check how a split pattern
 * is chosen from the pre_tokenizer, and that the NeuTts and Chatterbox patterns give ordered,
 * non-empty matches. Most tests share one tokenizer, built once by standardTokenizer and only read
 * afterwards, even by eight threads at once. The other tests write their own JSON into the
 * fixture's per-test folder and construct a tokenizer from that path.
 */
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ByteLevelBpe.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "platform/text/RegularExpression.hpp"
#include "tests/support/ByteLevelBpeFixture.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

using Ids = std::vector<std::int32_t>;

// Turns raw bytes into the byte-level characters used as vocabulary and merge keys, so "\n\n"
// becomes the two-character key the merge table expects.
std::string byteCharacters(std::string_view text) { return ByteLevelBpe::mapBytes(text); }

// All 256 byte characters (id = byte value), a few merges that would join
// across the default split, the prompt markers and 65,536 speech tokens.
nlohmann::ordered_json buildNeuTtsTokenizer() {
    nlohmann::ordered_json root;
    root["version"] = "1.0";
    auto& vocab = root["model"]["vocab"];
    const auto& table = ByteLevelBpe::bytesToUnicode();
    // Every byte's character gets the byte value as its id, so any text can fall back to one id
    // per byte; for example "d" is 100 in the expected ids below.
    for (int byte = 0; byte < 256; ++byte) vocab[table[static_cast<std::size_t>(byte)]] = byte;
    vocab["n'"] = 256;
    vocab["'t"] = 257;
    vocab["'T"] = 258;
    vocab["20"] = 259;
    vocab[byteCharacters("\n\n")] = 260;
    vocab["<|TEXT_PROMPT_END|>"] = 261;
    // These four entries have values that are not usable int32 ids: a fraction, a string, a
    // negative number, and 2147483648, which is one past the int32 maximum.
    // SkipsNonIntegerAndOutOfRangeIds expects all of them to be absent.
    vocab["half"] = 1.5;
    vocab["text"] = "7";
    vocab["negative"] = -1;
    vocab["wide"] = 2147483648LL;
    // Merges are given both as "left right" strings and as two-element arrays. The bare 7 and the
    // one-element array sit among them, and the encode expectations still hold with them present.
    root["model"]["merges"] = nlohmann::ordered_json::array(
        {"n '", nlohmann::ordered_json::array({"'", "t"}), "' T", "2 0", byteCharacters("\n") + " " + byteCharacters("\n"),
         7, nlohmann::ordered_json::array({"a"})});
    auto& added = root["added_tokens"];
    // This name is also in the vocabulary with id 261, which lets TokenIdPrefersAddedTokens show
    // that the added id 300 wins.
    added.push_back({{"id", 300}, {"content", "<|TEXT_PROMPT_END|>"}});
    added.push_back({{"id", 301}, {"content", "<|SPEECH_GENERATION_END|>"}});
    // This entry has no id, the next has a fractional id, and the bare 7 after it is not an
    // object. None of the three is counted in addedTokens().
    added.push_back({{"content", "<|no id|>"}});
    added.push_back({{"id", 1.5}, {"content", "<|fractional|>"}});
    added.push_back(7);
    // Speech tokens take ids 400 to 65935, the last one being "<|speech_65535|>".
    for (int i = 0; i < 65536; ++i) added.push_back({{"id", 400 + i}, {"content", "<|speech_" + std::to_string(i) + "|>"}});
    return root;
}

// Built and loaded once: 65,536 generated entries are slow under the sanitizers,
// and the tokenizer never changes after loading.
const NeuTtsBpeTokenizer& standardTokenizer() {
    // The folder is declared first, so it is built before the tokenizer and destroyed after it.
    // Initialization of function-local statics is thread-safe, but the thread test calls this
    // function before it starts its threads anyway.
    static const testsupport::TemporaryFolder folder;
    static const NeuTtsBpeTokenizer tokenizer(folder.write("tokenizer.json", buildNeuTtsTokenizer().dump()));
    return tokenizer;
}

class NeuTtsBpeTokenizerTest : public ::testing::Test {
protected:
    // Every call writes to the same name, tokenizer.json, so the looped load-failure cases each
    // replace the previous file.
    std::filesystem::path write(const std::string& json) { return folder_.write("tokenizer.json", json); }
    std::filesystem::path writeJson(const nlohmann::ordered_json& json) { return write(json.dump()); }

    testsupport::TemporaryFolder folder_;
};

// "don't" gives "don" as bytes plus "'t" (257), because the split puts the apostrophe with the "t"
// and the "n'" merge never applies. A marker typed as plain text is encoded byte by byte, 25 ids,
// not as added token 301.
TEST_F(NeuTtsBpeTokenizerTest, EncodesWithTheDefaultSplit) {
    const NeuTtsBpeTokenizer& tokenizer = standardTokenizer();
    const std::vector<std::pair<std::string, Ids>> cases = {
        {"don't", {100, 111, 110, 257}},          // "don", "'t"
        {"DON'T", {68, 79, 78, 258}},             // "DON", "'T": contractions ignore case
        {"2025", {50, 48, 50, 53}},               // one digit per word
        {"\n\n", {260}},                          // two line feeds are one word
        {"<|SPEECH_GENERATION_END|>", {60, 124, 83, 80, 69, 69, 67, 72, 95, 71, 69, 78, 69, 82, 65, 84, 73, 79, 78, 95,
                                       69, 78, 68, 124, 62}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tokenizer.encode(text), expected) << text;
}

TEST_F(NeuTtsBpeTokenizerTest, SkipsNonIntegerAndOutOfRangeIds) {
    const NeuTtsBpeTokenizer& tokenizer = standardTokenizer();
    for (const char* skipped : {"half", "text", "negative", "wide", "<|no id|>", "<|fractional|>"}) {
        EXPECT_EQ(tokenizer.tokenId(skipped), std::nullopt) << skipped;
    }
    // 65538 is the two prompt markers plus the 65,536 speech tokens. The entries without an
    // integer id, and the bare 7, are not counted.
    EXPECT_EQ(tokenizer.addedTokens().size(), 65538u);
}

TEST_F(NeuTtsBpeTokenizerTest, TokenIdPrefersAddedTokens) {
    const NeuTtsBpeTokenizer& tokenizer = standardTokenizer();
    EXPECT_EQ(tokenizer.tokenId("<|TEXT_PROMPT_END|>"), 300);
    EXPECT_EQ(tokenizer.tokenId("<|SPEECH_GENERATION_END|>"), 301);
    // The last generated speech token is found, while "<|speech_65536|>", one past the range, is
    // absent; vocab() still holds plain entries such as "20".
    EXPECT_EQ(tokenizer.tokenId("<|speech_65535|>"), 400 + 65535);
    EXPECT_EQ(tokenizer.tokenId("n'"), 256);
    EXPECT_EQ(tokenizer.tokenId("<|speech_65536|>"), std::nullopt);
    EXPECT_EQ(tokenizer.vocab().at("20"), 259);
}

// The vocabulary is read as the file is parsed, not from a JSON tree: the tree's
// rules for repeated names and nested values still hold.
TEST_F(NeuTtsBpeTokenizerTest, VocabularyFollowsTheJsonOfTheFile) {
    // Trace of the expected result: the top-level "vocab" is ignored, and the second "model"
    // replaces the first, so "first" and "gone" are lost. "deep" is not under model.vocab, and
    // "nested" and "list" are not integers. For "later" the last value, "x", wins and is dropped;
    // for "skip" the last value, 10, wins and is kept.
    const NeuTtsBpeTokenizer tokenizer(write(R"({
        "vocab": {"outside": 1},
        "model": {"vocab": {"first": 1, "gone": 2}, "merges": []},
        "model": {"merges": [], "other": {"vocab": {"deep": 3}},
                  "vocab": {"a": 4, "nested": {"b": [5]}, "list": [6, {"c": 7}], "c": 8,
                            "later": 9, "later": "x", "skip": "y", "skip": 10, "b": 11}}})"));
    const TextTable<std::int32_t> expected = {{"a", 4}, {"c", 8}, {"skip", 10}, {"b", 11}};
    EXPECT_EQ(tokenizer.vocab(), expected);
}

// Each structural fault raises TokenizerError with Case malformedTokenizerJson, and what() is
// "Malformed tokenizer.json: " plus the detail. When a key is repeated, only its last value is
// checked.
TEST_F(NeuTtsBpeTokenizerTest, LoadFailuresAreTokenizerErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([])", "root is not an object"},
        {R"({"model": {"merges": []}})", "missing model.vocab"},
        {R"({"model": {"vocab": [], "merges": []}})", "missing model.vocab"},
        {R"({"model": {"vocab": {}}})", "missing model.merges"},
        {R"({"model": {"vocab": {}, "merges": {}}})", "missing model.merges"},
        {R"({"model": {"vocab": {"a": 1}, "merges": []}, "model": {"merges": []}})", "missing model.vocab"},
        {R"({"model": {"vocab": {"a": 1}, "vocab": [], "merges": []}})", "missing model.vocab"},
        {R"({"model": [{"vocab": {"a": 1}, "merges": []}]})", "missing model.vocab"},
    };
    for (const auto& [json, detail] : cases) {
        try {
            NeuTtsBpeTokenizer tokenizer(write(json));
            ADD_FAILURE() << json;
        } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
            EXPECT_EQ(error.errorCase(), NeuTtsBpeTokenizer::TokenizerError::Case::malformedTokenizerJson);
            EXPECT_EQ(error.detail(), detail);
            EXPECT_EQ(std::string(error.what()), "Malformed tokenizer.json: " + detail);
        }
    }
    // Faults below the JSON structure keep their own exception type. A missing file gives
    // system_error; bad syntax, a number out of double range (anywhere in the file) or trailing
    // content gives parse_error; an invalid split regex gives invalid_argument.
    EXPECT_THROW(NeuTtsBpeTokenizer(folder_ / "missing.json"), std::system_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(write("{")), nlohmann::json::parse_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(write(R"({"model": {"vocab": {"a": 1e400}, "merges": []}})")),
                 nlohmann::json::parse_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(write(R"({"model": {"vocab": {}, "merges": []}, "x": 1e400})")),
                 nlohmann::json::parse_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(write(R"({"model": {"vocab": {"a": 1, "b": [}}})")), nlohmann::json::parse_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(write(R"({"model": {"vocab": {}, "merges": []}} 1)")), nlohmann::json::parse_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(write(
                     R"({"model": {"vocab": {}, "merges": []}, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "("}}})")),
                 std::invalid_argument);
}

// A pattern is returned only from a Split whose pattern is an object with "Regex", either directly
// or as the first Split in a Sequence ("\\d" wins over "x"). A "String" pattern, a bare string, an
// array, null or no pre_tokenizer all give nullopt.
TEST(NeuTtsBpeTokenizerPattern, SelectsTheFilesExpression) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"pre_tokenizer": {"type": "Split", "pattern": {"Regex": "\\w+"}, "behavior": "Isolated", "invert": false}})",
         "\\w+"},
        {R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "ByteLevel", "add_prefix_space": false},
             {"type": "Split", "pattern": {"Regex": "\\d"}}, {"type": "Split", "pattern": {"Regex": "x"}}]}})",
         "\\d"},
        {R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "Split", "pattern": {"String": " "}}]}})",
         std::nullopt},
        {R"({"pre_tokenizer": {"type": "Split", "pattern": "\\w+"}})", std::nullopt},
        {R"({"model": {}})", std::nullopt},
        {R"({"pre_tokenizer": [{"type": "Split", "pattern": {"Regex": "\\w+"}}]})", std::nullopt},
        {R"({"pre_tokenizer": null})", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(NeuTtsBpeTokenizer::extractSplitPattern(nlohmann::json::parse(json)), expected) << json;
    }
}

// Matches are cut out by their UTF-8 byte offsets. Text between matches is not returned, such as
// the trailing tab in the Chatterbox case.
std::vector<std::string> words(std::string_view pattern, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& match : platform::text::RegularExpression(pattern).matches(text)) {
        found.push_back(text.substr(match.whole().utf8.location, match.whole().utf8.length));
    }
    return found;
}

// The default pattern splits off contractions in either case and gives one digit per word. The
// Nano pattern splits off only the lowercase "'s", so "IT'S" ends as "'" and "S". The Chatterbox
// pattern drops whitespace and keeps a combining accent with its letter.
TEST(NeuTtsBpeTokenizerPattern, SplitsAsTheTokenizersExpect) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(words(NeuTtsBpeTokenizer::defaultPattern, "don't DON'T"), (Words{"don", "'t", " DON", "'T"}));
    EXPECT_EQ(words(NeuTtsBpeTokenizer::defaultPattern, "2025"), (Words{"2", "0", "2", "5"}));
    EXPECT_EQ(words(NeuTtsBpeTokenizer::defaultPattern, "a\n\nb"), (Words{"a", "\n\n", "b"}));
    EXPECT_EQ(words(ChatterboxNanoTokenizer::splitPattern, "Hello world"), (Words{"Hello", " world"}));
    EXPECT_EQ(words(ChatterboxNanoTokenizer::splitPattern, "a  b"), (Words{"a", " ", " b"}));
    EXPECT_EQ(words(ChatterboxNanoTokenizer::splitPattern, "it's IT'S"), (Words{"it", "'s", " IT", "'", "S"}));
    EXPECT_EQ(words(ChatterboxTokenizer::splitPattern, "a_1, b\u0301!\t"), (Words{"a_1", ",", "b\u0301", "!"}));
}

// Across 10,000 generated texts, each match must start at or after the end of the previous one, be
// non-empty, and end within the text, for all three patterns.
TEST(NeuTtsBpeTokenizerPattern, MatchesAreOrderedAndNeverOverlap) {
    std::vector<std::unique_ptr<platform::text::RegularExpression>> patterns;
    for (const std::string_view pattern : {NeuTtsBpeTokenizer::defaultPattern, ChatterboxNanoTokenizer::splitPattern,
                                           ChatterboxTokenizer::splitPattern}) {
        patterns.push_back(std::make_unique<platform::text::RegularExpression>(pattern));
    }
    testsupport::TextGenerator generator(3);
    for (int i = 0; i < 10000; ++i) {
        const std::string text = generator.next();
        for (const auto& pattern : patterns) {
            std::size_t end = 0;
            for (const auto& match : pattern->matches(text)) {
                ASSERT_GE(match.whole().utf8.location, end) << text;
                ASSERT_GT(match.whole().utf8.length, 0u) << text;
                end = match.whole().utf8.end();
            }
            ASSERT_LE(end, text.size());
        }
    }
}

// The parameter chooses the split: false keeps the default pattern, and true writes the Nano
// pattern as a Split pre_tokenizer.
class NeuTtsBpeTokenizerRoundTrip : public NeuTtsBpeTokenizerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NeuTtsBpeTokenizerRoundTrip, IdsGiveBackTheTextsBytes) {
    const auto learnt = testsupport::ByteLevelVocabulary::learnt(testsupport::sampleText(), 60);
    nlohmann::ordered_json root;
    root["model"]["vocab"] = learnt.vocab;
    root["model"]["merges"] = nlohmann::ordered_json::array();
    for (const auto& [left, right] : learnt.merges) root["model"]["merges"].push_back({left, right});
    if (GetParam()) {
        root["pre_tokenizer"] = {{"type", "Split"},
                                 {"pattern", {{"Regex", std::string(ChatterboxNanoTokenizer::splitPattern)}}}};
    }
    const NeuTtsBpeTokenizer tokenizer(writeJson(root));
    testsupport::TextGenerator generator(GetParam() ? 17 : 23);
    for (int i = 0; i < 10000; ++i) {
        const std::string text = generator.next();
        const Ids ids = tokenizer.encode(text);
        // The ids are widened to int64_t because that is the element type learnt.decode takes;
        // decoding must give back every byte of the text.
        ASSERT_EQ(learnt.decode(std::vector<std::int64_t>(ids.begin(), ids.end())), text) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, NeuTtsBpeTokenizerRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NanoSplit" : "Default"; });

// Every text ends in "don't 2025", so each one exercises the contraction and digit splits. Each
// thread checks 100 rounds starting at its own offset and counts mismatches in its own slot, so no
// counter is shared between threads.
TEST_F(NeuTtsBpeTokenizerTest, EightThreadsGetTheSerialResults) {
    const NeuTtsBpeTokenizer& tokenizer = standardTokenizer();
    testsupport::TextGenerator generator(9);
    std::vector<std::string> texts;
    for (int i = 0; i < 32; ++i) texts.push_back(generator.next() + "don't 2025");
    std::vector<Ids> serial;
    for (const auto& text : texts) serial.push_back(tokenizer.encode(text));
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
