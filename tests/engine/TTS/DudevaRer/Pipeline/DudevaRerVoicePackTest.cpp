/*
 * Checks that DudevaRerVoicePack loads a fixed table of 510 rows by 256 floats from a raw binary
 * file or from JSON, rejects inputs of the wrong shape with invalidVoicePack errors, and cuts a
 * chosen row into two 128-value style halves. The fixture writes bytes to voice.bin in a per-test
 * temporary folder. invalidReason runs a body that must throw, checks the error case and returns
 * the message, so each test can compare the full text. jsonPack fills a table where every value
 * encodes its own row and column, which lets the slice and round-trip tests tell exactly which row
 * and element they read.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerVoicePack.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

using tessaro::DudevaRerError;
using tessaro::DudevaRerVoicePack;

namespace {

// Element count of a full pack is 510 rows of 256 floats, or 130560 values, which take 522240
// bytes as fp32.
constexpr std::size_t valueCount = 510 * 256;

class DudevaRerVoicePackTest : public ::testing::Test {
protected:
    // Every call overwrites the same voice.bin, so each load must happen before the next write.
    std::filesystem::path write(const std::string& bytes) {
        const auto file = folder_.path() / "voice.bin";
        // The temporary ofstream flushes and closes at the end of this statement, so the bytes are
        // on disk before the path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Returns the message of the DudevaRerError that body throws, after checking that its case is
    // invalidVoicePack. If body does not throw, a failure is recorded and an empty string is
    // returned, so the caller's equality check fails too. Exceptions of other types escape to the
    // test.
    static std::string invalidReason(const std::function<void()>& body) {
        try {
            body();
        } catch (const DudevaRerError& error) {
            EXPECT_EQ(error.errorCase(), DudevaRerError::Case::invalidVoicePack);
            return error.what();
        }
        ADD_FAILURE() << "no DudevaRerError";
        return {};
    }

    // Row k (from 1) holds k * 1000 + column.
    static nlohmann::json jsonPack() {
        nlohmann::json pack = nlohmann::json::object();
        for (int row = 1; row <= 510; ++row) {
            auto values = nlohmann::json::array();
            // For example, row 7 column 5 holds 7005, so every value is distinct and exact in
            // float.
            for (int column = 0; column < 256; ++column) values.push_back(row * 1000 + column);
            pack[std::to_string(row)] = values;
        }
        return pack;
    }

    testsupport::TemporaryFolder folder_;
};

TEST_F(DudevaRerVoicePackTest, BinaryPacksAreJudgedBySize) {
    // 522240 bytes is exactly 130560 floats, so an all-zero file of that size loads.
    EXPECT_EQ(DudevaRerVoicePack::load(write(std::string(522240, '\0'))).storage().size(), valueCount);
    // One extra byte is refused on divisibility by 4 before the element count is looked at.
    EXPECT_EQ(invalidReason([&] { DudevaRerVoicePack::load(write(std::string(522241, '\0'))); }),
              "DudevaRer voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
    // Four bytes divide evenly but give 1 element instead of 130560.
    EXPECT_EQ(invalidReason([&] { DudevaRerVoicePack::load(write(std::string(4, '\0'))); }),
              "DudevaRer voice pack is invalid: expected 130560 fp32 elements, got 1");
    // Constructing from a vector applies the same element-count rule as load.
    EXPECT_EQ(invalidReason([] { DudevaRerVoicePack(std::vector<float>(valueCount + 1)); }),
              "DudevaRer voice pack is invalid: expected 130560 fp32 elements, got 130561");

    // A huge (sparse) file is refused by its size, unread.
    const auto huge = write("");
    // 4 GiB divided by 4 bytes is 1073741824 elements, the number in the message. The file is only
    // resized, never filled, so the count must come from its size and not from reading it.
    std::filesystem::resize_file(huge, 4ull << 30);
    EXPECT_EQ(invalidReason([&] { DudevaRerVoicePack::load(huge); }),
              "DudevaRer voice pack is invalid: expected 130560 fp32 elements, got 1073741824");

    // A path that was never written gives voicePackMissing instead of invalidVoicePack, and the
    // message carries the full path.
    const auto missing = folder_.path() / "af_heart.bin";
    try {
        DudevaRerVoicePack::load(missing);
        ADD_FAILURE();
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::voicePackMissing);
        EXPECT_EQ(std::string(error.what()), "DudevaRer voice pack not found at " + missing.string() + ".");
    }
}

TEST_F(DudevaRerVoicePackTest, JsonPacks) {
    auto pack = jsonPack();
    // Key "0" lies outside rows 1 to 510 and must not affect the result.
    pack["0"] = "ignored";
    const auto loaded = DudevaRerVoicePack::loadJson(pack.dump());
    // The first element is row 1 column 0, which is 1000, and the last is row 510 column 255,
    // which is 510255. So rows are stored in order 1 to 510 with 256 values each.
    EXPECT_EQ(loaded.storage()[0], 1000.0f);
    EXPECT_EQ(loaded.storage()[valueCount - 1], 510255.0f);

    auto shortRow = jsonPack();
    // Removing one element leaves row 7 with 255 numbers.
    shortRow["7"].erase(0);
    EXPECT_EQ(invalidReason([&] { DudevaRerVoicePack::loadJson(shortRow.dump()); }),
              "DudevaRer voice pack is invalid: JSON voice pack row 7 missing or not 256 numbers");
    auto textInRow = jsonPack();
    textInRow["3"][5] = "x";
    EXPECT_EQ(invalidReason([&] { DudevaRerVoicePack::loadJson(textInRow.dump()); }),
              "DudevaRer voice pack is invalid: JSON voice pack row 3 missing or not 256 numbers");
    auto missingRow = jsonPack();
    // Dropping row 510 shows that every row number up to 510 must be present.
    missingRow.erase("510");
    EXPECT_EQ(invalidReason([&] { DudevaRerVoicePack::loadJson(missingRow.dump()); }),
              "DudevaRer voice pack is invalid: JSON voice pack row 510 missing or not 256 numbers");
    // A top-level array is refused by the loader. Malformed text, and 1e400, which does not fit a
    // double, surface as the JSON library's parse_error instead.
    EXPECT_EQ(invalidReason([] { DudevaRerVoicePack::loadJson("[]"); }),
              "DudevaRer voice pack is invalid: JSON voice pack is not an object");
    EXPECT_THROW(DudevaRerVoicePack::loadJson("{"), nlohmann::json::parse_error);
    EXPECT_THROW(DudevaRerVoicePack::loadJson(R"({"1": [1e400]})"), nlohmann::json::parse_error);
}

TEST_F(DudevaRerVoicePackTest, BinaryDataRoundTrip) {
    // binaryData must take 4 bytes per element, and loading those bytes from a file must give back
    // the same floats, so both forms share one element order.
    const auto fromJson = DudevaRerVoicePack::loadJson(jsonPack().dump());
    const std::string bytes = fromJson.binaryData();
    EXPECT_EQ(bytes.size(), 522240u);
    EXPECT_EQ(DudevaRerVoicePack::load(write(bytes)).storage(), fromJson.storage());
}

TEST_F(DudevaRerVoicePackTest, SliceClampsTheRow) {
    const auto pack = DudevaRerVoicePack::loadJson(jsonPack().dump());
    struct Case {
        long long count;
        float rowBase;
    };
    // count picks the row: 0 and negatives clamp to row 1, and anything past 510 clamps to row
    // 510. For example, count 2 gives base 2000 and count 600 gives 510000.
    for (const Case& c : {Case{0, 1000}, Case{1, 1000}, Case{-5, 1000}, Case{2, 2000}, Case{510, 510000},
                          Case{600, 510000}}) {
        auto style = pack.slice(c.count);
        // The first 128 values of the row go to styleTimbre and the last 128 to styleS. For count
        // 2, styleTimbre spans 2000 to 2127 and styleS spans 2128 to 2255.
        ASSERT_EQ(style.styleTimbre.size(), 128u);
        ASSERT_EQ(style.styleS.size(), 128u);
        EXPECT_EQ(style.styleTimbre.front(), c.rowBase) << c.count;
        EXPECT_EQ(style.styleTimbre.back(), c.rowBase + 127) << c.count;
        EXPECT_EQ(style.styleS.front(), c.rowBase + 128) << c.count;
        EXPECT_EQ(style.styleS.back(), c.rowBase + 255) << c.count;
        style.styleS[0] = -1;  // a copy: the pack is untouched
    }
    // Inside the loop, counts 0, 1 and -5 all wrote to row 1's styleS, yet row 1 still reads 1128
    // here.
    EXPECT_EQ(pack.slice(1).styleS[0], 1128.0f);
}

}  // namespace
