/*
 * Checks how DudevaRerVocab loads a JSON object of character-to-id entries, which entries it keeps
 * or refuses, and how encode turns a phoneme string into ids padded with 0 at both ends. It also
 * checks where the length limit falls and which errors a bad file raises. The fixture writes each
 * JSON text to one file in a temporary folder and captures the DudevaRerError a body throws.
 */
#include "engine/TTS/DudevaRer/Assets/DudevaRerVocab.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using tessaro::DudevaRerError;
using tessaro::DudevaRerVocab;

namespace {

class DudevaRerVocabTest : public ::testing::Test {
protected:
    // Every call writes to the same vocab.json, so each write replaces the previous text; binary
    // mode keeps the UTF-8 bytes exactly as given.
    std::filesystem::path write(const std::string& text) {
        const auto file = folder_.path() / "vocab.json";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    // Only DudevaRerError is caught, so any other exception leaves the helper. If nothing throws,
    // ADD_FAILURE fails the test without stopping it, so an error must still be returned for the
    // caller's checks to run against.
    template <class Body> DudevaRerError failure(Body&& body) {
        try {
            body();
        } catch (const DudevaRerError& error) {
            return error;
        }
        ADD_FAILURE() << "no DudevaRerError";
        return DudevaRerError(DudevaRerError::Case::downloadFailed, "none");
    }

    testsupport::TemporaryFolder folder_;
};

// Ids that are not numbers or not integral, and keys of zero or several characters, are dropped
// without error. 5.0 counts as integral and becomes 5, and negative ids are kept. The JSON escapes
// decode to the UTF-8 bytes written in expected.
TEST_F(DudevaRerVocabTest, KeepsOnlySingleCharactersWithIntegralIds) {
    // "é" as e + U+0301 is one character; U+0301 alone is one too.
    const auto vocab = DudevaRerVocab::load(write(R"({
        "a": 1, "ab": 2, "": 3, "b": "5", "c": 1.5, "d": true, "f": null, "g": 5.0,
        "e\u0301": 7, "\u0301": 8, "ʃ": 9, "h": [1], "i": -4
    })"));
    const std::map<std::string, std::int32_t> expected{
        {"a", 1}, {"g", 5}, {"e\xCC\x81", 7}, {"\xCC\x81", 8}, {"\xCA\x83", 9}, {"i", -4}};
    // Copying into an ordered map makes the comparison independent of the order vocab.map iterates
    // in.
    const std::map<std::string, std::int32_t> loaded(vocab.map.begin(), vocab.map.end());
    EXPECT_EQ(loaded, expected);
}

TEST_F(DudevaRerVocabTest, EncodesPerScalar) {
    const DudevaRerVocab vocab{{{"a", 1}, {"e\xCC\x81", 7}, {"\xCC\x81", 8}, {"\xCA\x83", 9}}};
    // An empty string still yields the leading and trailing 0.
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
    // z has no id and is left out rather than encoded as 0, so three characters give four ids.
    EXPECT_EQ(vocab.encode("a\xCA\x83z"), (std::vector<std::int32_t>{0, 1, 9, 0}));
    // The two-scalar member never matches; the mark alone does.
    EXPECT_EQ(vocab.encode("e\xCC\x81"), (std::vector<std::int32_t>{0, 8, 0}));
    // Counts scalars: e, U+0301 and ʃ make 3.
    EXPECT_EQ(DudevaRerVocab::phonemeLength("e\xCC\x81\xCA\x83"), 3u);
}

// 510 characters is the most accepted; with the two pads that gives 512 ids.
TEST_F(DudevaRerVocabTest, LengthLimit) {
    const DudevaRerVocab vocab{{{"\xCA\x83", 9}}};
    std::string phonemes;
    for (int index = 0; index < 510; ++index) phonemes += "\xCA\x83";
    EXPECT_EQ(vocab.encode(phonemes).size(), 512u);
    // The extra a has no id in this vocab yet still counts toward the limit, so length is measured
    // before unknown characters are dropped.
    const auto error = failure([&] { vocab.encode(phonemes + "a"); });
    EXPECT_EQ(error.errorCase(), DudevaRerError::Case::phonemeSequenceTooLong);
    EXPECT_STREQ(error.what(), "DudevaRer phoneme sequence has 511 characters (max 510).");
}

TEST_F(DudevaRerVocabTest, FileErrors) {
    const auto missing = folder_.path() / "none" / "vocab.json";
    auto error = failure([&] { DudevaRerVocab::load(missing); });
    EXPECT_EQ(error.errorCase(), DudevaRerError::Case::vocabMissing);
    EXPECT_EQ(error.url(), missing);
    EXPECT_EQ(std::string(error.what()), "DudevaRer vocab.json not found at " + missing.string() + ".");

    const auto array = write("[1, 2]");
    error = failure([&] { DudevaRerVocab::load(array); });
    EXPECT_EQ(std::string(error.what()),
              "DudevaRer vocab.json at " + array.string() + " is malformed: expected top-level JSON object");

    // Broken syntax and a number too large for a double surface as the JSON library's parse_error,
    // not as DudevaRerError, so failure() cannot capture them.
    EXPECT_THROW(DudevaRerVocab::load(write("{\"a\": ")), nlohmann::json::parse_error);
    EXPECT_THROW(DudevaRerVocab::load(write("{\"a\": 1e400}")), nlohmann::json::parse_error);
}

// Unlike a non-integral id, an integral one outside the int32 range fails the whole load and names
// the key; the valid a entry does not save it. The last check shows both int32 bounds load.
TEST_F(DudevaRerVocabTest, TokenIdsOutsideThirtyTwoBitsAreRefused) {
    for (const char* value : {"2147483648", "-2147483649", "1e20", "18446744073709551615"}) {
        const auto error = failure([&] { DudevaRerVocab::load(write(std::string("{\"a\": 1, \"x\": ") + value + "}")); });
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::vocabParseFailed) << value;
        EXPECT_NE(std::string(error.what()).find("'x'"), std::string::npos) << error.what();
    }
    EXPECT_EQ(DudevaRerVocab::load(write(R"({"x": 2147483647, "y": -2147483648})")).map.at("y"), -2147483648);
}

}  // namespace
