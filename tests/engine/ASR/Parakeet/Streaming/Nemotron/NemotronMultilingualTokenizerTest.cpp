/*
 * Checks the multilingual tokenizer: decoding ids to text plus the first language tag, finding a
 * tag's id by its bare code, raw piece lookup, bracket stripping, and vocabulary-file errors that
 * surface unchanged. Each tokenizer is built from a tokenizer.json written into a temporary
 * folder, together with the set of ids that count as tags.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <system_error>

using tessaro::NemotronMultilingualDecoded;
using tessaro::NemotronMultilingualTokenizer;

namespace {

class NemotronMultilingualTokenizerTest : public ::testing::Test {
protected:
    // Every call rewrites the same file. This works because the constructor reads the file at
    // once, as the missing-file case below shows.
    NemotronMultilingualTokenizer tokenizerOf(const std::string& json, std::set<std::int64_t> tags) {
        const auto file = folder / "tokenizer.json";
        streamingtest::writeText(file, json);
        return NemotronMultilingualTokenizer(file, std::move(tags));
    }

    // The standard vocabulary mixes edge cases: 8 is a bare "▁", 10 holds a tab, 103 is an
    // unbracketed tag, 104 strips to an empty code, and tag 199 has no piece.
    NemotronMultilingualTokenizer standard() {
        return tokenizerOf(R"({"5": "▁Guten", "6": "▁Tag", "7": "▁a", "8": "▁", "9": "▁b", "10": "x\ty",
                               "101": "<de>", "102": "<fr>", "103": "de", "104": "<>", "105": "<it>"})",
                           {101, 102, 103, 104, 105, 199});
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(NemotronMultilingualTokenizerTest, DecodesTextAndFirstLanguage) {
    const auto tokenizer = standard();
    struct Case {
        std::vector<std::int64_t> ids;
        NemotronMultilingualDecoded decoded;
    };
    // The expected texts show "▁" becoming a space, runs of spaces collapsing to one, and leading
    // and trailing spaces dropped, while a tab is kept. Unknown id 404 adds nothing, and tags add
    // no text.
    const std::vector<Case> cases{
        {{101, 5, 6}, {"Guten Tag", "de"}},
        {{5, 102, 6, 101}, {"Guten Tag", "fr"}},  // the first tag wins, no tag in the text
        {{5, 6}, {"Guten Tag", std::nullopt}},
        {{}, {"", std::nullopt}},
        {{199, 105, 5}, {"Guten", "it"}},  // a tag without a piece leaves the language open
        {{103, 5}, {"Guten", "de"}},       // an unbracketed tag is reported as it is
        {{104, 5}, {"Guten", ""}},
        {{7, 8, 9}, {"a b", std::nullopt}},  // the double space collapses
        {{7, 10, 9}, {"ax\ty b", std::nullopt}},
        {{7, 8, 8, 8, 9, 8}, {"a b", std::nullopt}},
        {{5, 404, 6}, {"Guten Tag", std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto decoded = tokenizer.decode(c.ids);
        EXPECT_EQ(decoded.text, c.decoded.text) << ::testing::PrintToString(c.ids);
        EXPECT_EQ(decoded.detectedLanguage, c.decoded.detectedLanguage) << ::testing::PrintToString(c.ids);
    }
}

TEST_F(NemotronMultilingualTokenizerTest, FindsTagsByExactCode) {
    const auto tokenizer = standard();
    // A code must match the stripped piece exactly, case included; "" finds 104 because "<>"
    // strips to nothing. A piece counts only if its id is in the tag set. With two "<es>" tags the
    // test expects the lower id 110, though 120 comes first in the file.
    EXPECT_EQ(tokenizer.langTagTokenId("de"), 101);
    EXPECT_EQ(tokenizer.langTagTokenId("fr"), 102);
    EXPECT_EQ(tokenizer.langTagTokenId("DE"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId("<de>"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId(""), 104);
    EXPECT_EQ(tokenizerOf(R"({"101": "<de>"})", {}).langTagTokenId("de"), std::nullopt);
    // An ordinary piece spelled like a tag is not a tag.
    EXPECT_EQ(tokenizerOf(R"({"50": "<es>"})", {101}).langTagTokenId("es"), std::nullopt);
    EXPECT_EQ(tokenizerOf(R"({"120": "<es>", "110": "<es>"})", {120, 110}).langTagTokenId("es"), 110);
}

TEST_F(NemotronMultilingualTokenizerTest, LooksUpRawPieces) {
    const auto tokenizer = standard();
    EXPECT_EQ(tokenizer.rawToken(101), "<de>");
    EXPECT_EQ(tokenizer.rawToken(5), "▁Guten");
    EXPECT_EQ(tokenizer.rawToken(404), std::nullopt);
}

TEST_F(NemotronMultilingualTokenizerTest, StripsOnePairOfAngleBrackets) {
    // Only a matched outer pair is removed, and only once: "<<en>>" keeps its inner pair and a
    // lone bracket stays.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<en>", "en"}, {"<>", ""}, {"<", "<"}, {">", ">"}, {"en", "en"}, {"<<en>>", "<en>"}, {"<en", "<en"}, {"", ""},
    };
    for (const auto& [piece, stripped] : cases) {
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(piece), stripped) << piece;
    }
}

TEST_F(NemotronMultilingualTokenizerTest, PassesVocabularyErrorsOn) {
    // A missing file gives std::system_error, malformed JSON gives nlohmann's exception, and a
    // JSON array in place of an object gives TokenizerError.
    EXPECT_THROW(NemotronMultilingualTokenizer(folder / "missing.json", {}), std::system_error);
    streamingtest::writeText(folder / "bad.json", "{not json");
    EXPECT_THROW(NemotronMultilingualTokenizer(folder / "bad.json", {}), nlohmann::json::exception);
    streamingtest::writeText(folder / "array.json", R"(["a"])");
    EXPECT_THROW(NemotronMultilingualTokenizer(folder / "array.json", {}), tessaro::TokenizerError);
}

}  // namespace
