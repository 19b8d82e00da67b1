/*
 * Tests the safetensors reader against files built by the test writer or spelled out byte by byte.
 * Each file is written to the same name, t.safetensors, in a temporary folder, so every expected
 * message starts with that bare name. Faults found while opening the header carry the file name.
 * Faults found later, when a tensor is looked up or its values read, name only the tensor. Most
 * failures are checked through malformedAssetMessage, which also asserts the error case is
 * malformedAsset. JSON syntax errors and a missing file instead escape as the parser's or the file
 * system's own exceptions.
 */
#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "engine/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "engine/TTS/Chatterbox/ChatterboxError.hpp"
#include "tests/engine/TTS/Chatterbox/MalformedAsset.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using tessaro::ChatterboxError;
using testsupport::SafetensorsWriter;
using Reader = tessaro::SafetensorsFile;

// The shared payload for tensor "a": two F32 values, so the data area is 8 bytes and the entry's
// offsets are [0,8].
const std::vector<float> twoValues{1.0F, -2.0F};

// Fixture whose helpers both overwrite one path, so a test that writes again replaces the earlier
// file.
class SafetensorsFile : public testing::Test {
protected:
    std::filesystem::path write(const SafetensorsWriter& writer) { return writer.write(folder / "t.safetensors"); }
    std::filesystem::path writeBytes(const std::string& bytes) {
        const auto path = folder / "t.safetensors";
        // The temporary stream flushes and closes at the end of this statement, before the path is
        // returned and the reader opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    testsupport::TemporaryFolder folder;
};


// The 8-byte length prefix plus the 54-character header gives the data start of 62. The last check
// ties the writer's output to these exact bytes, so the writer-based tests below describe the same
// format.
TEST_F(SafetensorsFile, ReadsAFileSpeltOutByteByByte) {
    const std::string header = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    std::string bytes{"\x36\0\0\0\0\0\0\0", 8};
    bytes += header;
    bytes += std::string{"\x00\x00\x80\x3F\x00\x00\x00\xC0", 8};
    const Reader file(writeBytes(bytes));
    EXPECT_EQ(file.dataStart(), 62U);
    EXPECT_EQ(file.entry("a").dtype, "F32");
    EXPECT_THAT(file.entry("a").shape, testing::ElementsAre(2U));
    EXPECT_THAT(file.floatValues("a"), testing::ElementsAre(1.0F, -2.0F));
    SafetensorsWriter writer;
    writer.addF32("a", {2}, twoValues);
    EXPECT_EQ(writer.bytes(), bytes);
}

// Each row damages one writer knob; the message is the whole malformedAsset text.
struct OpeningCase {
    const char* label;
    std::function<void(SafetensorsWriter&)> damage;
    std::string message;
};

// Header-level faults, such as a length beyond the file or a non-object header, report "bad JSON
// header". Any fault inside a member reports "entry b". Length values from 10,000 up to the
// largest 64-bit value all give the same message. The data area holds only the 8 bytes of "a", so
// [4,12] runs 4 bytes past it.
TEST_F(SafetensorsFile, EveryMalformedFileNamesItsDefect) {
    const std::vector<OpeningCase> cases{
        {"length past the end", [](auto& w) { w.setHeaderLength(10'000); }, "t.safetensors: bad JSON header"},
        {"length 2^63", [](auto& w) { w.setHeaderLength(1ULL << 63); }, "t.safetensors: bad JSON header"},
        {"length 2^64 - 1", [](auto& w) { w.setHeaderLength(~0ULL); }, "t.safetensors: bad JSON header"},
        {"array header", [](auto& w) { w.setHeaderText("[]"); }, "t.safetensors: bad JSON header"},
        {"three offsets", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1],"data_offsets":[0,4,4]})"); },
         "t.safetensors: entry b"},
        {"end past the data", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1],"data_offsets":[4,12]})"); },
         "t.safetensors: entry b"},
        {"begin after end", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1],"data_offsets":[8,4]})"); },
         "t.safetensors: entry b"},
        {"offset above 2^63",
         [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1],"data_offsets":[0,9223372036854775812]})"); },
         "t.safetensors: entry b"},
        {"offset over 64 bits",
         [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1],"data_offsets":[0,18446744073709551620]})"); },
         "t.safetensors: entry b"},
        {"fractional offset", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1],"data_offsets":[0,4.0]})"); },
         "t.safetensors: entry b"},
        {"negative offset", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1],"data_offsets":[-4,4]})"); },
         "t.safetensors: entry b"},
        {"negative dimension", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[-1],"data_offsets":[0,4]})"); },
         "t.safetensors: entry b"},
        {"text dimension", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":["1"],"data_offsets":[0,4]})"); },
         "t.safetensors: entry b"},
        {"shape not array", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":1,"data_offsets":[0,4]})"); },
         "t.safetensors: entry b"},
        {"dtype not text", [](auto& w) { w.addMember("b", R"({"dtype":32,"shape":[1],"data_offsets":[0,4]})"); },
         "t.safetensors: entry b"},
        {"no offsets", [](auto& w) { w.addMember("b", R"({"dtype":"F32","shape":[1]})"); }, "t.safetensors: entry b"},
        {"member not object", [](auto& w) { w.addMember("b", "[1]"); }, "t.safetensors: entry b"},
    };
    // Each row starts from a fresh valid file holding "a", so the only defect is the one the row
    // adds.
    for (const auto& item : cases) {
        SafetensorsWriter writer;
        writer.addF32("a", {2}, twoValues);
        item.damage(writer);
        const auto path = write(writer);
        // A reader that opens without throwing yields "no error", which shows up as a mismatch
        // under the row's label.
        EXPECT_EQ(malformedAssetMessage([&] { Reader file(path); }), item.message) << item.label;
    }
}

// Seven bytes are one short of the 8-byte length prefix. what() puts the fixed "Chatterbox asset
// is malformed: " before the payload.
TEST_F(SafetensorsFile, ShortFileIsATruncatedHeader) {
    const auto path = writeBytes(std::string(7, '\0'));
    try {
        Reader file(path);
        FAIL() << "opened";
    } catch (const ChatterboxError& error) {
        EXPECT_STREQ(error.what(), "Chatterbox asset is malformed: t.safetensors: truncated header");
    }
}

// Syntax errors in the header text are not wrapped in ChatterboxError. The parser's exception, and
// the file system's for a missing file, reach the caller as they are.
TEST_F(SafetensorsFile, EmptyOrBrokenJsonIsTheParsersError) {
    SafetensorsWriter empty;
    empty.setHeaderText("");
    EXPECT_THROW(Reader file(write(empty)), nlohmann::json::parse_error);
    SafetensorsWriter broken;
    broken.setHeaderText("{\"a\":");
    EXPECT_THROW(Reader file(write(broken)), nlohmann::json::parse_error);
    SafetensorsWriter overflowing;
    overflowing.setHeaderText(R"({"__metadata__": {"scale": 1e400}})");
    EXPECT_THROW(Reader file(write(overflowing)), nlohmann::json::parse_error);
    EXPECT_THROW(Reader file(folder / "absent.safetensors"), std::system_error);
}

// A __metadata__ member of any shape is skipped rather than read as an entry, so looking it up
// fails like any absent tensor. Bytes after the last tensor are also ignored.
TEST_F(SafetensorsFile, MetadataAndTrailingBytesAreIgnored) {
    SafetensorsWriter writer;
    writer.addF32("a", {2}, twoValues);
    writer.addMember("__metadata__", R"([1, {"x": -1}])");
    writer.setTrailingBytes("tail");
    const Reader file(write(writer));
    EXPECT_THAT(file.floatValues("a"), testing::ElementsAre(1.0F, -2.0F));
    EXPECT_EQ(malformedAssetMessage([&] { file.entry("__metadata__"); }), "missing tensor '__metadata__'");
}

// An end offset equal to the data size is inside the bounds. A zero-element tensor with an empty
// data area reads as an empty vector.
TEST_F(SafetensorsFile, EndAtTheFileEndAndEmptyDataAreaAreAccepted) {
    SafetensorsWriter exact;
    exact.addF32("a", {2}, twoValues);
    EXPECT_EQ(Reader(write(exact)).entry("a").end, 8U);
    SafetensorsWriter empty;
    empty.add("e", "F32", {0}, "");
    const Reader file(write(empty));
    EXPECT_TRUE(file.floatValues("e").empty());
}

// cols is the last dimension and rows is the product of the rest: {1,1,3,2} gives 3 by 2. A shape
// of {} is one 1-by-1 value, so six values under it do not fit.
TEST_F(SafetensorsFile, TablesTakeTheirShapeFromTheLastDimension) {
    SafetensorsWriter writer;
    const std::vector<float> six{1, 2, 3, 4, 5, 6};
    writer.addF32("lead", {1, 1, 3, 2}, six);
    writer.addF32("scalar", {}, std::vector<float>{7});
    writer.addF32("ones", {1, 1}, std::vector<float>{8});
    writer.addF32("scalarTwo", {}, six);
    const Reader file(write(writer));
    const auto lead = file.table("lead");
    EXPECT_EQ(lead.rows, 3);
    EXPECT_EQ(lead.cols, 2);
    EXPECT_EQ(lead.values, six);
    EXPECT_EQ(file.table("scalar").rows, 1);
    EXPECT_EQ(file.table("scalar").cols, 1);
    EXPECT_EQ(file.table("ones").values, std::vector<float>{8});
    EXPECT_EQ(malformedAssetMessage([&] { file.table("scalarTwo"); }), "tensor 'scalarTwo' shape/data mismatch");
}

// 9,000 steps of 0.125 in [-37.5, 37.375] plus two values make 9,002 values, which is 4,501 rows
// of 2. That spans two full blocks of 4,096 and a partial block of 810. Every value is exactly
// representable in IEEE half precision: 65504 is the largest finite half and the last is its
// smallest normal, 2^-14. So the F16 table must equal the F32 table bit for bit.
TEST_F(SafetensorsFile, HalfTableEqualsItsSingleTwin) {
    // Past two of the reader's conversion blocks of 4,096 values.
    std::vector<float> values;
    for (int index = 0; index < 9000; ++index) values.push_back(static_cast<float>(index % 600 - 300) * 0.125F);
    values.push_back(65504.0F);
    values.push_back(0.000061035156F);
    SafetensorsWriter writer;
    writer.add("pad", "U8", {1}, "x");  // the tensors after it sit at odd data offsets
    writer.addF32("single", {1, 4501, 2}, values);
    writer.addF16("half", {1, 4501, 2}, values);
    const Reader file(write(writer));
    const auto single = file.table("single");
    const auto half = file.table("half");
    EXPECT_EQ(half.values, single.values);
    EXPECT_EQ(half.rows, 4501);
    EXPECT_EQ(half.cols, 2);
}

// For I64, the 2-byte size check comes before the dtype check, so 7 bytes report alignment while 8
// bytes report the dtype. "mismatch" expects 10×4 = 40 values but holds 39. "wide" (2^32·2^32) and
// "huge" (2^62·4) both reach 2^64. "overColumns" uses raw shape JSON to set a single dimension of
// 2^63, which is also reported as overflow.
TEST_F(SafetensorsFile, ValueReadingFailuresNameTheTensor) {
    SafetensorsWriter writer;
    writer.add("i64even", "I64", {1}, std::string(8, '\0'));
    writer.add("i64odd", "I64", {1}, std::string(7, '\0'));
    writer.add("f32odd", "F32", {1}, std::string(6, '\0'));
    writer.addF32("prompt_token", {1, 2}, twoValues);
    writer.add("i32odd", "I32", {1}, std::string(6, '\0'));
    writer.addF32("mismatch", {10, 4}, std::vector<float>(39));
    writer.add("wide", "F32", {4294967296, 4294967296}, "");
    writer.add("huge", "F32", {4611686018427387904, 4}, "");
    writer.add("overColumns", "F32", {1, 0}, "").shapeJson = "[9223372036854775808]";
    const Reader file(write(writer));
    const struct {
        std::function<void()> read;
        std::string message;
    } cases[] = {
        {[&] { file.floatValues("i64even"); }, "tensor 'i64even': unsupported dtype I64"},
        {[&] { file.floatValues("i64odd"); }, "tensor 'i64odd': 7 bytes not 2-aligned"},
        {[&] { file.floatValues("f32odd"); }, "tensor 'f32odd': 6 bytes not 4-aligned"},
        {[&] { file.int32Values("prompt_token"); }, "tensor 'prompt_token': expected I32, got F32"},
        {[&] { file.int32Values("i32odd"); }, "tensor 'i32odd': 6 bytes not 4-aligned"},
        {[&] { file.table("mismatch"); }, "tensor 'mismatch' shape/data mismatch"},
        {[&] { file.table("wide"); }, "tensor 'wide': shape overflow"},
        {[&] { file.table("huge"); }, "tensor 'huge': shape overflow"},
        {[&] { file.table("overColumns"); }, "tensor 'overColumns': shape overflow"},
        {[&] { file.table("absent"); }, "missing tensor 'absent'"},
    };
    for (const auto& item : cases) EXPECT_EQ(malformedAssetMessage(item.read), item.message);
}

// int32Values returns the flat values, signs included, whatever the shape is.
TEST_F(SafetensorsFile, PromptTokensIgnoreTheShape) {
    SafetensorsWriter writer;
    const std::vector<std::int32_t> tokens{5, -1, 6560, 0};
    writer.addI32("prompt_token", {1, 4}, tokens);
    EXPECT_EQ(Reader(write(writer)).int32Values("prompt_token"), tokens);
}

}  // namespace
