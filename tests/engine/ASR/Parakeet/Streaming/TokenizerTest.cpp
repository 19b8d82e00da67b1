/*
 * Tests Tokenizer built from a JSON vocabulary file mapping id strings to pieces. The cases cover
 * decoding of ▁-marked pieces into text, which keys count as ids, which key wins when two spell
 * the same id, and which errors a bad or absent file raises. The fixture writes each JSON text to
 * the same vocab.json in a temporary folder, then constructs a Tokenizer from it.
 */
#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <system_error>

using tessaro::Tokenizer;
using tessaro::TokenizerError;

namespace {

class TokenizerTest : public ::testing::Test {
protected:
    // Each call overwrites vocab.json, so only the latest JSON text is read.
    Tokenizer tokenizerOf(const std::string& json) {
        const auto file = folder / "vocab.json";
        streamingtest::writeText(file, json);
        return Tokenizer(file);
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(TokenizerTest, DecodesTokenSequences) {
    const Tokenizer tokenizer = tokenizerOf(
        R"({"5": "▁Hello", "6": ",", "7": "▁world", "8": "▁", "9": "a▁b", "10": "\ttab\n", "11": "lo"})");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    const std::vector<Case> cases{
        {{5, 6, 7}, "Hello, world"},
        {{}, ""},
        {{7}, "world"},           // no leading space from the word mark
        {{8, 8}, ""},             // marks only
        {{9}, "a b"},             // a mark inside a piece
        {{5, 404, 7}, "Hello world"},  // an unknown id contributes nothing
        {{5, 11}, "Hellolo"},     // a piece without a mark continues the word
        {{10}, "tab\n"},          // tabs trimmed, line breaks kept
    };
    for (const Case& entry : cases) EXPECT_EQ(tokenizer.decode(entry.ids), entry.text);
}

// "+12" and "-3" parse as 12 and -3. "12a", " 12" and the empty key are skipped rather than
// rejected, so the vocabulary keeps 3 entries.
TEST_F(TokenizerTest, KeysAreSignedDecimalIds) {
    const Tokenizer tokenizer =
        tokenizerOf(R"({"+12": "plus", "-3": "minus", "12a": "x", " 12": "y", "": "z", "4": "four"})");
    EXPECT_EQ(tokenizer.piece(12), "plus");
    EXPECT_EQ(tokenizer.piece(-3), "minus");
    EXPECT_EQ(tokenizer.rawToken(4), "four");
    EXPECT_EQ(tokenizer.piece(99), std::nullopt);
    EXPECT_EQ(tokenizer.rawToken(99), std::nullopt);
    EXPECT_EQ(tokenizer.vocabulary().size(), 3u);
}

// "07" and "7" both name id 7. "7" wins whether it comes first or last in the file.
TEST_F(TokenizerTest, TheCanonicalKeyWinsWhateverTheFileOrder) {
    for (const std::string json : {R"({"7": "seven", "07": "zero seven"})", R"({"07": "zero seven", "7": "seven"})"}) {
        EXPECT_EQ(tokenizerOf(json).piece(7), "seven") << json;
    }
}

TEST_F(TokenizerTest, BadFilesFailWithoutATokenizer) {
    // A valid JSON value that is not an object of strings raises TokenizerError. The error carries
    // the file path, and its message includes that path.
    for (const std::string json : {R"(["a", "b"])", R"({"1": {"x": "y"}})", R"({"1": 5})", R"("text")", "null"}) {
        try {
            tokenizerOf(json);
            ADD_FAILURE() << json;
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.file(), folder / "vocab.json");
            EXPECT_EQ(std::string(error.what()),
                      "Vocabulary file is not a JSON object of strings: " + (folder / "vocab.json").string());
        }
    }
    // Malformed JSON and a number too large for a double raise nlohmann's parse_error unchanged,
    // not a TokenizerError.
    EXPECT_THROW(tokenizerOf("{\"1\": "), nlohmann::json::parse_error);
    EXPECT_THROW(tokenizerOf("{\"1\": 1e400}"), nlohmann::json::parse_error);
    // A missing file raises std::system_error.
    EXPECT_THROW(Tokenizer(folder / "missing.json"), std::system_error);
}

}  // namespace
