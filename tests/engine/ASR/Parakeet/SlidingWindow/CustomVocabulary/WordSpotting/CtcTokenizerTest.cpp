/*
 * Tests CtcTokenizer, which loads a tokenizer.json from a folder, and the BpeTokenizer it wraps.
 * They cover load and shape errors with their messages, how merge lines are read, added tokens,
 * the unknown-symbol fallback, text normalisation, merge ranking, canonical equivalence, boundary
 * variants and the default model folder. tokenizerJson builds a minimal BPE file text. The
 * fixture's tokenizer() parses that text straight into a BpeTokenizer, while ctcTokenizer() writes
 * it to disk and goes through CtcTokenizer::load. The tests expect every BpeTokenizer shape error
 * to reappear from CtcTokenizer as initializationFailed, with a fixed prefix on the same message.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "platform/foundation/Environment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaro::BpeTokenizer;
using tessaro::CtcTokenizer;
using Ids = std::vector<int>;

namespace {

// A "tokenizer.json" text of a BPE model.
std::string tokenizerJson(const nlohmann::json& vocab, const std::vector<std::string>& merges,
                          const nlohmann::json& addedTokens = nlohmann::json::array()) {
    // The normalizer is always null, so any normalisation the tests observe comes from the
    // tokenizer code itself and not from the file.
    return nlohmann::json{{"version", "1.0"},
                          {"added_tokens", addedTokens},
                          {"normalizer", nullptr},
                          {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}}
        .dump();
}

class CtcTokenizerTest : public ::testing::Test {
protected:
    BpeTokenizer tokenizer(const nlohmann::json& vocab, const std::vector<std::string>& merges = {},
                           const nlohmann::json& addedTokens = nlohmann::json::array()) const {
        // Parses from the text alone, so BpeTokenizer tests never touch the disk.
        return BpeTokenizer::parse(tokenizerJson(vocab, merges, addedTokens));
    }
    std::shared_ptr<const CtcTokenizer> ctcTokenizer(const std::string& json) const {
        // Every call writes the same path, so only the last JSON written is the one loaded.
        folder.write("model/tokenizer.json", json);
        return CtcTokenizer::load(folder / "model");
    }

    // The folder is removed with the fixture, so files written in one test never reach another.
    const testsupport::TemporaryFolder folder;
};

}  // namespace

// The two loaders name different paths: CtcTokenizer's message names the folder, while
// BpeTokenizer's names the tokenizer.json path inside it.
TEST_F(CtcTokenizerTest, AMissingFileNamesTheFolderOrTheFile) {
    const auto empty = folder / "empty";
    std::filesystem::create_directories(empty);
    try {
        CtcTokenizer::load(empty);
        FAIL() << "no error";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + empty.string());
    }
    try {
        BpeTokenizer::load(empty);
        FAIL() << "no error";
    } catch (const BpeTokenizer::Error& error) {
        EXPECT_EQ(error.errorCase(), BpeTokenizer::Error::Case::fileNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (empty / "tokenizer.json").string());
    }
    // This error needs no disk state, so only its message is checked.
    EXPECT_EQ(std::string(CtcTokenizer::Error::applicationSupportNotFound().what()),
              "Application Support directory not found");
}

// Each row breaks exactly one check, and the rows follow the order the parser checks in: root
// dictionary, model object, type, vocab, merges. The Unigram row also has a non-object vocab, yet
// it reports the type, because the type is checked first. Wrong-typed values read as missing: a
// vocab value that is a string, 1.5 or too large, or a merge that is a pair or a number, all give
// missing-field errors.
TEST_F(CtcTokenizerTest, ShapeErrorsInCheckingOrder) {
    using Case = BpeTokenizer::Error::Case;
    struct Row {
        std::string json;
        Case errorCase;
        std::string message;
    };
    // Spliced into the later rows so that each one passes the type check and fails further on.
    const std::string bpe = R"("type": "BPE")";
    const std::vector<Row> rows{
        {"[]", Case::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {"{}", Case::missingField, "Missing required field: model"},
        {R"({"model": []})", Case::missingField, "Missing required field: model"},
        {R"({"model": {"vocab": {}, "merges": []}})", Case::missingField, "Missing required field: model.type"},
        {R"({"model": {"type": 1}})", Case::missingField, "Missing required field: model.type"},
        {R"({"model": {"type": "Unigram", "vocab": 3}})", Case::unsupportedTokenizerType,
         "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {R"({"model": {"type": "bpe"}})", Case::unsupportedTokenizerType,
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {"{\"model\": {" + bpe + ", \"merges\": []}}", Case::missingField, "Missing required field: model.vocab"},
        {"{\"model\": {" + bpe + ", \"vocab\": [], \"merges\": []}}", Case::missingField,
         "Missing required field: model.vocab"},
        {"{\"model\": {" + bpe + ", \"vocab\": {\"a\": \"1\"}}}", Case::missingField,
         "Missing required field: model.vocab"},
        {"{\"model\": {" + bpe + ", \"vocab\": {\"a\": 1.5}}}", Case::missingField,
         "Missing required field: model.vocab"},
        {"{\"model\": {" + bpe + ", \"vocab\": {\"a\": 4294967296}}}", Case::missingField,
         "Missing required field: model.vocab"},
        {"{\"model\": {" + bpe + ", \"vocab\": {}}}", Case::missingField, "Missing required field: model.merges"},
        {"{\"model\": {" + bpe + ", \"vocab\": {}, \"merges\": [[\"a\", \"b\"]]}}", Case::missingField,
         "Missing required field: model.merges"},
        {"{\"model\": {" + bpe + ", \"vocab\": {}, \"merges\": [\"a b\", 3]}}", Case::missingField,
         "Missing required field: model.merges"},
    };
    for (const Row& row : rows) {
        try {
            BpeTokenizer::parse(row.json);
            ADD_FAILURE() << "no error for " << row.json;
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(error.errorCase(), row.errorCase) << row.json;
            EXPECT_EQ(std::string(error.what()), row.message) << row.json;
        }
        try {
            // The same text through the folder loader must give initializationFailed with the
            // BpeTokenizer message behind the prefix.
            ctcTokenizer(row.json);
            ADD_FAILURE() << "no error for " << row.json;
        } catch (const CtcTokenizer::Error& error) {
            EXPECT_EQ(error.errorCase(), CtcTokenizer::Error::Case::initializationFailed);
            EXPECT_EQ(std::string(error.what()), "Failed to initialize HuggingFace tokenizer: " + row.message);
        }
    }
}

// Text that nlohmann cannot parse escapes BpeTokenizer::load as the library's parse_error, not as
// a BpeTokenizer::Error. Only CtcTokenizer wraps it.
TEST_F(CtcTokenizerTest, MalformedJsonIsTheParsersError) {
    folder.write("model/tokenizer.json", "{\"model\": {\"dropout\": 1e400}}");
    EXPECT_THROW(BpeTokenizer::load(folder / "model"), nlohmann::json::parse_error);
    folder.write("model/tokenizer.json", "{\"model\": ");
    EXPECT_THROW(BpeTokenizer::load(folder / "model"), nlohmann::json::parse_error);
    try {
        CtcTokenizer::load(folder / "model");
        FAIL() << "no error";
    } catch (const CtcTokenizer::Error& error) {
        // The expected message is taken by loading again, so the test does not depend on the
        // library's exact wording.
        std::string parserMessage;
        try {
            BpeTokenizer::load(folder / "model");
        } catch (const std::exception& cause) {
            parserMessage = cause.what();
        }
        EXPECT_EQ(std::string(error.what()), "Failed to initialize HuggingFace tokenizer: " + parserMessage);
    }
}

TEST_F(CtcTokenizerTest, MergeEntriesSplitOnceAtTheFirstInnerSpace) {
    // Judging by the expected list, entries with no inner space or an empty half are dropped
    // ("ab", "", "p ", "  "). " a b" loses its leading space, and "x  y" keeps the second space on
    // its right half.
    const auto bpe = tokenizer(nlohmann::json::object(), {"a b c", " a b", "ab", "", "x  y", "p ", "  ", "\u00e9 \u2581"});
    const std::vector<BpeTokenizer::Merge> expected{{"a", "b c"}, {"a", "b"}, {"x", " y"}, {"\u00e9", "\u2581"}};
    EXPECT_EQ(bpe.merges(), expected);
}

// Among added tokens, the later duplicate wins (900 over 800), and entries lacking content or an
// integer id are skipped. With the boundary on, the merges build the finished symbol "▁hi", whose
// added id 900 beats its vocab id 5. Without the boundary, "hi" has no matching merge and stays as
// h and i.
TEST_F(CtcTokenizerTest, AddedTokensWinOverTheVocabularyOnlyForFinishedSymbols) {
    const nlohmann::json vocab{{"\u2581hi", 5}, {"\u2581", 1}, {"h", 2}, {"i", 3}, {"\u2581h", 4}};
    const nlohmann::json added = nlohmann::json::array({{{"content", "\u2581hi"}, {"id", 800}},
                                                        {{"content", "\u2581hi"}, {"id", 900}},
                                                        {{"content", "i"}},
                                                        {{"id", 7}},
                                                        {{"content", "h"}, {"id", "2"}}});
    const auto bpe = tokenizer(vocab, {"\u2581 h", "\u2581h i"}, added);
    EXPECT_EQ(bpe.addedTokens(), (BpeTokenizer::TokenIds{{"\u2581hi", 900}}));
    EXPECT_EQ(bpe.encode("hi", true), Ids{900});
    EXPECT_EQ(bpe.encode("hi", false), (Ids{2, 3}));
    // Not searched for in the raw text.
    EXPECT_EQ(tokenizer(vocab, {}, added).encode("hi", true), (Ids{1, 2, 3}));
    // A list holding anything but objects, or no list, adds nothing.
    for (const nlohmann::json& list : {nlohmann::json::array({{{"content", "x"}, {"id", 9}}, 3}),
                                       nlohmann::json::object({{"content", "x"}, {"id", 9}})}) {
        EXPECT_TRUE(tokenizer(vocab, {}, list).addedTokens().empty()) << list;
    }
}

// An unknown "z" takes the vocab id of "<unk>" (3). An added "<unk>" overrides that id (7). With
// no "<unk>" at all, the id is 0.
TEST_F(CtcTokenizerTest, UnknownSymbolsTakeTheUnknownTokenThenZero) {
    EXPECT_EQ(tokenizer({{"<unk>", 3}, {"a", 1}}).encode("az", false), (Ids{1, 3}));
    EXPECT_EQ(tokenizer({{"<unk>", 3}}, {}, nlohmann::json::array({{{"content", "<unk>"}, {"id", 7}}})).encode("z", false),
              Ids{7});
    EXPECT_EQ(tokenizer({{"a", 1}}).encode("z", false), Ids{0});
}

TEST_F(CtcTokenizerTest, TextIsLowerCasedThenCompatibilityNormalisedThenMarked) {
    struct Row {
        std::string text;
        bool boundary;
        Ids ids;
    };
    // One id per symbol; "H" comes from the black-letter capital, which NFKC
    // maps after lower-casing has passed it by.
    const nlohmann::json vocab{{"\u2581", 1}, {"h", 2}, {"e", 3}, {"l", 4}, {"o", 5}, {"w", 6}, {"r", 7},
                               {"d", 8},      {"H", 9}, {"\t", 10}, {"fi", 11}, {"f", 12}, {"i", 13},
                               {"\U0001F1EB\U0001F1F7", 14}, {"\u00e9", 15}};
    // With no merges, each normalised symbol maps through the vocab alone, so each expected id
    // traces one symbol.
    const auto bpe = tokenizer(vocab);
    const std::vector<Row> rows{
        {"Hello World", true, {1, 2, 3, 4, 4, 5, 1, 6, 5, 7, 4, 8}},
        {"Hello World", false, {2, 3, 4, 4, 5, 1, 6, 5, 7, 4, 8}},
        {"h\u00a0o", false, {2, 1, 5}},     // a no-break space becomes the boundary
        {"h\to", false, {2, 10, 5}},        // other white space stays
        {"\u210c", false, {9}},             // black-letter H
        {"\ufb01", false, {12, 13}},        // the ligature becomes two symbols
        {"\U0001F1EB\U0001F1F7", false, {14}},  // a flag is one user-perceived character
        {"E\u0301", false, {15}},           // decomposed, then composed
        {"", false, {}},
        {"", true, {1}},
    };
    for (const Row& row : rows) EXPECT_EQ(bpe.encode(row.text, row.boundary), row.ids) << row.text;
}

// Merges rank by their order in the list, and the best-ranked pair merges left to right without
// overlap. For example, "a a" on "aaa" gives aa then a, so {4, 1}. "b c" ranked above "a b" gives
// a, bc. With "a a" then "aa aa", "aaaaa" becomes aa aa a, then aaaa a, so {8, 1}.
TEST_F(CtcTokenizerTest, TheBestRankedPairMergesEverywhereWithoutOverlap) {
    struct Row {
        std::vector<std::string> merges;
        std::string text;
        Ids ids;
    };
    const nlohmann::json vocab{{"a", 1}, {"b", 2}, {"c", 3}, {"aa", 4}, {"ab", 5}, {"bc", 6}, {"abc", 7}, {"aaaa", 8}};
    const std::vector<Row> rows{
        {{"a a"}, "aaa", {4, 1}},
        {{"a b", "b c"}, "abc", {5, 3}},
        {{"b c", "a b"}, "abc", {1, 6}},
        {{"a b", "ab c"}, "abc", {7}},
        {{"a a", "aa aa"}, "aaaaa", {8, 1}},
        {{}, "abc", {1, 2, 3}},
    };
    for (const Row& row : rows) EXPECT_EQ(tokenizer(vocab, row.merges).encode(row.text, false), row.ids) << row.text;
}

TEST_F(CtcTokenizerTest, CanonicallyEquivalentTextsMatchBothWays) {
    // Decomposed keys in the file meet the composed text...
    const auto decomposedKeys = tokenizer({{"e\u0301", 4}, {"xe\u0301", 6}, {"x", 5}}, {"x e\u0301"});
    EXPECT_EQ(decomposedKeys.encode("\u00e9", false), Ids{4});
    EXPECT_EQ(decomposedKeys.encode("x\u00e9", false), Ids{6});
    // ...and composed keys the decomposed text.
    const auto composedKeys = tokenizer({{"\u00e9", 4}, {"x\u00e9", 6}, {"x", 5}}, {"x \u00e9"});
    EXPECT_EQ(composedKeys.encode("e\u0301", false), Ids{4});
    EXPECT_EQ(composedKeys.encode("xe\u0301", false), Ids{6});
    // The keys themselves stay as the file wrote them.
    EXPECT_TRUE(decomposedKeys.vocab().contains("e\u0301"));
}

TEST_F(CtcTokenizerTest, EncodingsWithAndWithoutTheBoundary) {
    // "▁b" and "b" share id 3, so for "b" the encodings with and without the boundary come out the
    // same.
    const auto tokenizer = ctcTokenizer(tokenizerJson({{"\u2581", 1}, {"a", 2}, {"\u2581b", 3}, {"b", 3}}, {"\u2581 b"}));
    EXPECT_EQ(tokenizer->encode("a"), (Ids{1, 2}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("a"), Ids{2});
    // Both forms are returned, the boundary form first. For "b" the two identical encodings
    // collapse into one.
    EXPECT_EQ(tokenizer->encodeVariants("a"), (std::vector<Ids>{{1, 2}, {2}}));
    EXPECT_EQ(tokenizer->encodeVariants("b"), (std::vector<Ids>{{3}}));
    EXPECT_EQ(tokenizer->encode(""), Ids{1});
    EXPECT_EQ(tokenizer->encodeWithoutBoundary(""), Ids{});
    // The size counts keys, so the two keys sharing id 3 still make 4.
    EXPECT_EQ(tokenizer->bpeTokenizer().vocab().size(), 4u);
}

TEST_F(CtcTokenizerTest, TheDefaultFolderIsThe110mModelsUnderTheDataFolder) {
    // Points the data folder at the temporary folder for this scope only, so the default path
    // below is predictable.
    const platform::foundation::ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
    const auto expected = folder / "data" / "Tessaro" / "Models" / "parakeet-ctc-110m-coreml";
    EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(), expected);
    folder.write("data/Tessaro/Models/parakeet-ctc-110m-coreml/tokenizer.json", tokenizerJson({{"a", 1}}, {}));
    // load() with no argument reads tokenizer.json from the default model directory.
    EXPECT_EQ(CtcTokenizer::load()->encodeWithoutBoundary("a"), Ids{1});
}
