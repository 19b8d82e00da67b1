/*
 * Tests for loading a voice-style JSON file into Supertonic3VoiceStyle. A loaded style is named
 * after the file's stem and holds style_ttl and style_dp flattened with the outermost index
 * varying slowest, next to their declared dims. Failures come out as Supertonic3Error: a shape
 * mismatch names the tensor (style_ttl is checked before style_dp), while load failures set the
 * file path as subject and prefix parser errors with "decode: ". Each test writes its document
 * into the fixture's temporary folder and loads it from there. `failure` turns an expected throw
 * into a value the test can inspect.
 */
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3Fixtures.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

namespace fixtures = testsupport::supertonic3;
using Dims = std::vector<std::int64_t>;

class Supertonic3VoiceStyleTest : public ::testing::Test {
protected:
    // Defaults to M1.json, so the expected style name "M1" and the path used as error subject
    // match in every test.
    std::filesystem::path write(const std::string& content, const std::string& name = "M1.json") {
        return folder.write(name, content);
    }

    // The error of loading `content`; fails the test when it loads.
    Supertonic3Error failure(const std::string& content) {
        const auto file = write(content);
        try {
            Supertonic3VoiceStyle::load(file);
        } catch (const Supertonic3Error& error) {
            return error;
        }
        ADD_FAILURE() << "loaded " << content.substr(0, 80);
        // Only gives the function a value after ADD_FAILURE; no caller expects notInitialized, so
        // their own errorCase checks fail as well.
        return Supertonic3Error::notInitialized();
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(Supertonic3VoiceStyleTest, LoadsBothComponentsFlattenedAndNamedAfterTheFile) {
    // Judging by the checks below, styleJson(5) puts 5 in element 0, and every other element at
    // row r, column c holds r + c/256.
    const auto style = Supertonic3VoiceStyle::load(write(fixtures::styleJson(5), "M1.json"));
    EXPECT_EQ(style.name, "M1");
    EXPECT_EQ(style.ttlDims, (Dims{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (Dims{1, 8, 16}));
    ASSERT_EQ(style.ttlValues.size(), 50u * 256u);
    ASSERT_EQ(style.dpValues.size(), 8u * 16u);
    EXPECT_EQ(style.ttlValues[0], 5.0f);
    // Index 1 is row 0, column 1, so 0 + 1/256.
    EXPECT_EQ(style.ttlValues[1], 1.0f / 256.0f);
    EXPECT_EQ(style.ttlValues[256 * 3 + 2], 3.0f + 2.0f / 256.0f);  // token 3, column 2: outermost index slowest
    // 16 * 7 + 15 = 127, the last of the 8 × 16 style_dp values: row 7, column 15.
    EXPECT_EQ(style.dpValues[16 * 7 + 15], 7.0f + 15.0f / 256.0f);
}

TEST_F(Supertonic3VoiceStyleTest, OtherDimsAreAShapeMismatchStyleTtlFirst) {
    auto data = fixtures::styleData();
    // Only style_dp is wrong here, so it is the tensor reported.
    data.styleDp.dims = {1, 8, 32};
    const auto dp = failure(data.encoded());
    EXPECT_EQ(dp.errorCase(), Supertonic3Error::Case::voiceStyleShapeMismatch);
    EXPECT_EQ(dp.subject(), "style_dp");
    EXPECT_EQ(dp.expectedShape(), (Dims{1, 8, 16}));
    EXPECT_EQ(dp.gotShape(), (Dims{1, 8, 32}));

    // Now both tensors are wrong and the error names style_ttl, so style_ttl is checked first;
    // dims are printed in brackets, separated by ", ".
    data.styleTtl.dims = {50, 256};
    const auto both = failure(data.encoded());
    EXPECT_EQ(both.subject(), "style_ttl");
    EXPECT_STREQ(both.what(), "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]");
}

TEST_F(Supertonic3VoiceStyleTest, ValueCountIsNotComparedWithTheDims) {
    auto data = fixtures::styleData();
    // Six values against the 1 × 50 × 256 = 12800 the dims declare; they are flattened in order
    // and the declared dims are kept.
    data.styleTtl.data = {{{1, 2, 3}, {4}}, {{5, 6}}};  // ragged, and far fewer values than the dims say
    const auto style = Supertonic3VoiceStyle::load(write(data.encoded()));
    EXPECT_EQ(style.ttlValues, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(style.ttlDims, (Dims{1, 50, 256}));
}

TEST_F(Supertonic3VoiceStyleTest, UnreadableFileNamesThePathAndTheReason) {
    // Never written, so the load fails at reading rather than decoding, and its detail must not
    // carry the "decode: " prefix.
    const auto missing = folder / "F1.json";
    try {
        Supertonic3VoiceStyle::load(missing);
        FAIL() << "loaded a missing file";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.errorCase(), Supertonic3Error::Case::voiceStyleLoadFailed);
        EXPECT_EQ(error.subject(), missing.string());
        EXPECT_FALSE(error.detail().empty());
        EXPECT_FALSE(error.detail().starts_with("decode: "));
    }
}

TEST_F(Supertonic3VoiceStyleTest, UndecodableFilesFailWithTheParsersText) {
    std::string deep = R"({"style_ttl": {"dims": [1, 50, 256], "type": "f", "data": )";
    // 200000 nested brackets, far deeper than the three levels the data has; this too must end as
    // a decode failure.
    deep += std::string(200000, '[') + "1" + std::string(200000, ']') + "}, \"style_dp\": {}}";
    const std::string good = fixtures::styleJson();
    // Besides the marked cases: a string value, 1e999, 1e300 (which fits a double but not a
    // float), two and four levels of nesting, a fractional dim, a numeric type, the deep document,
    // half of a good file, and an empty file.
    const std::string documents[] = {
        "{\"style_ttl\": ",                                                                  // malformed
        R"({"style_ttl": {"data": [[[1]]], "dims": [1, 50, 256], "type": "f"}})",            // no style_dp
        R"({"style_ttl": {"data": [[[1]]], "dims": [1, 50, 256]}, "style_dp": {}})",          // no type
        R"({"style_ttl": {"data": [[["x"]]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
        R"({"style_ttl": {"data": [[[1e999]]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
        R"({"style_ttl": {"data": [[[1e300]]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
        R"({"style_ttl": {"data": [[1]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
        R"({"style_ttl": {"data": [[[[1]]]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
        R"({"style_ttl": {"data": [], "dims": [1, 50.5, 256], "type": "f"}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
        R"({"style_ttl": {"data": [], "dims": [1, 50, 256], "type": 3}, "style_dp": {"data": [], "dims": [1, 8, 16], "type": "f"}})",
        deep,
        good.substr(0, good.size() / 2),
        "",
    };
    for (const auto& document : documents) {
        const auto error = failure(document);
        EXPECT_EQ(error.errorCase(), Supertonic3Error::Case::voiceStyleLoadFailed) << document.substr(0, 120);
        EXPECT_TRUE(error.detail().starts_with("decode: ")) << error.detail();
        // Every document is written to M1.json, replacing the one before, so the subject is always
        // the same path.
        EXPECT_EQ(error.subject(), (folder / "M1.json").string());
    }
}

TEST_F(Supertonic3VoiceStyleTest, StyleDataRoundTripsThroughItsEncoding) {
    const auto data = fixtures::styleData(2);
    // Decoding the encoded form must give back data equal to the original.
    EXPECT_EQ(Supertonic3VoiceStyleData::decode(data.encoded()), data);
}

}  // namespace
}  // namespace tessaro
