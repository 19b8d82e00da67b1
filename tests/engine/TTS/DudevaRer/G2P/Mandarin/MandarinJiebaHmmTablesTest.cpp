/*
 * Tests MandarinJiebaHmmTables, which holds three tables of scores: four start scores, a 4 × 4
 * transition matrix, and a row of four emission scores per character. sampleTables builds the
 * tables in memory. encoded() turns them into three byte strings, and the constructor that takes
 * strings parses them back. loadError captures the LoadError that parsing raises. The tests also
 * cover size and code-point errors, reading the three files from a folder, and converting raw
 * values to states.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <system_error>

using tessaro::JiebaHmmState;
using tessaro::MandarinJiebaHmmTables;

namespace {

MandarinJiebaHmmTables sampleTables() {
    // Negative infinity marks a transition that can never happen.
    const double infinity = std::numeric_limits<double>::infinity();
    return MandarinJiebaHmmTables({-0.26, -3.14e100, -3.14e100, -1.46},
                                  {{{-infinity, -0.916, -0.51, -infinity},
                                    {-infinity, -1.26, -0.33, -infinity},
                                    {-0.59, -infinity, -infinity, -0.81},
                                    {-0.72, -infinity, -infinity, -0.66}}},
                                  {{"中", {-8.1, -9.2, -7.3, -6.4}},
                                   {"a", {-1.0, -2.0, -3.0, -4.0}},
                                   {"\U00020000", {-10.5, -11.25, -12.125, -13.0}},
                                   {"", {0, 0, 0, 0}}});
}

// If parsing succeeds, the helper records a test failure and returns a placeholder error, so
// callers still get a value.
MandarinJiebaHmmTables::LoadError loadError(const std::string& start, const std::string& trans, const std::string& emit) {
    try {
        MandarinJiebaHmmTables tables(start, trans, emit);
    } catch (const MandarinJiebaHmmTables::LoadError& error) {
        return error;
    }
    ADD_FAILURE() << "no LoadError";
    return MandarinJiebaHmmTables::LoadError::truncated("");
}

std::string emitRecord(std::uint32_t codePoint) {
    std::string record;
    // The code point is written least significant byte first, then padded with 16 zero bytes. That
    // makes the 20-byte record size the emit table is checked against.
    for (std::size_t index = 0; index < 4; ++index) record += static_cast<char>((codePoint >> (8 * index)) & 0xFF);
    return record + std::string(16, '\0');
}

}  // namespace

TEST(MandarinJiebaHmmTablesTest, EncodedRoundTripsToFloatPrecision) {
    const auto tables = sampleTables();
    const auto files = tables.encoded();
    EXPECT_EQ(files.start.size(), 16u);
    // 16 bytes hold four 4-byte floats and 64 hold sixteen, one per transition.
    EXPECT_EQ(files.trans.size(), 64u);
    // The key without a scalar is left out; the others go in ascending scalar order.
    ASSERT_EQ(files.emit.size(), 60u);
    // 'a' has the lowest scalar, so its record comes first, with its code point stored low byte
    // first.
    EXPECT_EQ(files.emit.substr(0, 4), std::string("a\0\0\0", 4));
    // The third record starts at byte 40 and holds U+20000, least significant byte first.
    EXPECT_EQ(files.emit.substr(40, 4), std::string("\0\0\x02\0", 4));

    const MandarinJiebaHmmTables loaded(files.start, files.trans, files.emit);
    // Scores are stored as floats, so expected values are rounded through float before comparing.
    EXPECT_EQ(loaded.start()[0], static_cast<double>(-0.26f));
    EXPECT_EQ(loaded.start()[3], static_cast<double>(-1.46f));
    for (std::size_t state = 0; state < 4; ++state) {
        for (std::size_t to = 0; to < 4; ++to) {
            EXPECT_EQ(loaded.trans()[state][to], static_cast<double>(static_cast<float>(tables.trans()[state][to])));
        }
    }
    // -3.14e100 does not fit a float: it becomes negative infinity.
    EXPECT_EQ(loaded.start()[1], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(loaded.start()[2], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(loaded.emit().size(), 3u);
    EXPECT_EQ(loaded.emit().at("中")[3], static_cast<double>(-6.4f));
    // -12.125 is exact in a float, so no rounding cast is needed.
    EXPECT_EQ(loaded.emit().at("\U00020000")[2], -12.125);
    // Encoding the loaded tables again gives back the same bytes.
    EXPECT_EQ(loaded.encoded().emit, files.emit);
}

TEST(MandarinJiebaHmmTablesTest, WrongSizesAndBadCodePoints) {
    const auto files = sampleTables().encoded();
    // One extra byte makes start 17 bytes long.
    auto error = loadError(files.start + "x", files.trans, files.emit);
    EXPECT_EQ(error.errorCase(), MandarinJiebaHmmTables::LoadError::Case::wrongSize);
    EXPECT_STREQ(error.what(), "Jieba HMM table start has size 17 bytes, expected 16");
    EXPECT_EQ(error.expected(), 16u);
    EXPECT_EQ(error.actual(), 17u);
    EXPECT_STREQ(loadError(files.start, files.trans.substr(4), files.emit).what(),
                 "Jieba HMM table trans has size 60 bytes, expected 64");
    // 21 bytes is one record plus one stray byte.
    error = loadError(files.start, files.trans, files.emit.substr(0, 21));
    EXPECT_EQ(error.errorCase(), MandarinJiebaHmmTables::LoadError::Case::truncated);
    EXPECT_STREQ(error.what(), "Jieba HMM table emit (size not a multiple of 20) is truncated");
    // The surrogate fails even after a valid first record, and the message names that code point.
    EXPECT_STREQ(loadError(files.start, files.trans, emitRecord(0x4E2D) + emitRecord(0xD800)).what(),
                 "Jieba HMM table emit codepoint U+D800 is truncated");
    // Values above U+10FFFF are rejected, as is the last surrogate.
    EXPECT_EQ(loadError(files.start, files.trans, emitRecord(0x110000)).label(), "emit codepoint U+110000");
    EXPECT_EQ(loadError(files.start, files.trans, emitRecord(0xDFFF)).label(), "emit codepoint U+DFFF");
    // The first failure is the start table's, even when all three are wrong.
    EXPECT_EQ(loadError("", "", "x").label(), "start");

    // An empty emit file is accepted and gives no emissions. U+10FFFF, the highest scalar, is
    // accepted as well.
    EXPECT_TRUE(MandarinJiebaHmmTables(files.start, files.trans, "").emit().empty());
    EXPECT_EQ(MandarinJiebaHmmTables(files.start, files.trans, emitRecord(0x10FFFF)).emit().size(), 1u);
}

TEST(MandarinJiebaHmmTablesTest, LoadReadsTheThreeFilesOfAFolder) {
    const testsupport::TemporaryFolder folder;
    const auto files = sampleTables().encoded();
    folder.write("jieba_hmm_start.bin", files.start);
    folder.write("jieba_hmm_trans.bin", files.trans);
    // The emit file is still missing, so reading it fails with a system_error before any table is
    // parsed.
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), std::system_error);
    folder.write("jieba_hmm_emit.bin", files.emit);
    EXPECT_EQ(MandarinJiebaHmmTables::load(folder.path()).encoded().emit, files.emit);
    // Replacing trans with a 5-byte file makes the size check raise LoadError instead.
    folder.write("jieba_hmm_trans.bin", "short");
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), MandarinJiebaHmmTables::LoadError);
}

TEST(MandarinJiebaHmmTablesTest, StatesFromRawValues) {
    EXPECT_EQ(tessaro::JiebaHmmStates::fromRawValue(0), JiebaHmmState::begin);
    EXPECT_EQ(tessaro::JiebaHmmStates::fromRawValue(3), JiebaHmmState::single);
    // Raw values outside 0 to 3 give an empty result.
    EXPECT_FALSE(tessaro::JiebaHmmStates::fromRawValue(4));
    EXPECT_FALSE(tessaro::JiebaHmmStates::fromRawValue(-1));
    EXPECT_EQ(tessaro::JiebaHmmStates::allCases[1], JiebaHmmState::middle);
}
