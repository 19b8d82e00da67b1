/*
 * Tests BlobFile, which reads typed tensors out of weight files. BlobWriter builds such files: a
 * header holding the record count and version, then each record's 64-byte header with a fixed
 * marker word, type code, payload size, data offset and padding bit count, followed by the
 * payload. The tests read every element type back, check the bit order of unpackBits, check where
 * records land, and check that corrupt files and reads that don't match their record throw
 * ProgramError.
 */
#include "platform/ml/mil/BlobFile.hpp"

#include "ProgramTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::ml::mil;

namespace {

// Writes weight files as the format lays them out: a 64-byte header, then
// 64-byte records each followed by its payload, records on 64-byte boundaries.
class BlobWriter {
public:
    // The fields take 4+4+8+8+8 = 32 bytes, and 32 zero bytes bring the header to 64. The data
    // offset is record + 64 because the payload follows its header directly. Returns the record's
    // offset, which is what tensor() is given.
    std::uint64_t add(std::uint32_t code, const std::string& payload, std::uint64_t paddingBits = 0) {
        align();
        const std::uint64_t record = bytes_.size();
        put<std::uint32_t>(0xDEADBEEF);
        put<std::uint32_t>(code);
        put<std::uint64_t>(payload.size());
        put<std::uint64_t>(record + 64);
        put<std::uint64_t>(paddingBits);
        bytes_.append(32, '\0');
        bytes_ += payload;
        ++count_;
        return record;
    }

    // Packs values of `bits` bits little-endian first, as the format does.
    static std::pair<std::string, std::uint64_t> pack(const std::vector<unsigned>& values, int bits) {
        const std::size_t totalBits = values.size() * static_cast<std::size_t>(bits);
        // The byte count is rounded up. Three 4-bit values make 12 bits, so 2 bytes, and the
        // returned padding is 16 - 12 = 4.
        std::string bytes((totalBits + 7) / 8, '\0');
        for (std::size_t i = 0; i < values.size(); ++i) {
            for (int b = 0; b < bits; ++b) {
                if ((values[i] >> b) & 1u) {
                    const std::size_t bit = i * static_cast<std::size_t>(bits) + static_cast<std::size_t>(b);
                    // Bit b of value i goes to overall bit i*bits + b, that is bit (that % 8) of
                    // byte (that / 8).
                    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (1 << (bit % 8)));
                }
            }
        }
        return {bytes, bytes.size() * 8 - totalBits};
    }

    std::string file(std::uint32_t version = 2) const {
        std::string header(64, '\0');
        // The count sits at byte 0 and the version at byte 4. substr(64) drops the zeroed block
        // that align() reserved at the front.
        std::memcpy(header.data(), &count_, 4);
        std::memcpy(header.data() + 4, &version, 4);
        return header + bytes_.substr(64);
    }

    // Gives mutable access to the bytes so a test can corrupt a record after writing it.
    std::string& raw() { return bytes_; }

private:
    template <class T> void put(T value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
    void align() {
        // The first call reserves 64 bytes for the file header, so the first record lands at 64.
        if (bytes_.empty()) bytes_.assign(64, '\0');
        // Pads up to the next multiple of 64. The outer % 64 makes the padding 0 when the size is
        // already aligned.
        bytes_.append((64 - bytes_.size() % 64) % 64, '\0');
    }

    std::string bytes_;
    std::uint32_t count_ = 0;
};

template <class T> std::string raw(std::initializer_list<T> values) {
    std::string out;
    // Copies each value's bytes in host byte order.
    for (T value : values) out.append(reinterpret_cast<const char*>(&value), sizeof value);
    return out;
}

TEST(BlobFileTest, EveryTypeReadsBackAsWritten) {
    struct Case {
        DType type;
        std::uint32_t code;
        std::string payload;
        std::uint64_t padding;
        std::vector<double> expected;
    };
    auto packed = [](std::vector<unsigned> values, int bits) { return BlobWriter::pack(values, bits); };
    const auto u1 = packed({1, 0, 1, 1, 0, 0, 1, 0, 1}, 1);
    const auto u2 = packed({3, 0, 2, 1, 3}, 2);
    const auto u3 = packed({7, 1, 5, 0, 6}, 3);
    const auto u4 = packed({1, 2, 3}, 4);
    const auto u6 = packed({63, 1, 42}, 6);
    // Read as signed 4-bit values, 0xF is -1 and 0x8 is -8.
    const auto i4 = packed({0xF, 0x7, 0x8, 0x1, 0x0}, 4);
    const std::vector<Case> cases = {
        {DType::fp16, 1, raw<std::uint16_t>({0x3E00, 0xC000, 0x7BFF}), 0, {1.5, -2, 65504}},
        {DType::fp32, 2, raw<float>({0.25f, -1e30f, 3.0f, 7.0f, 9.0f}), 0, {0.25, -1e30f, 3, 7, 9}},
        {DType::uint8, 3, raw<std::uint8_t>({0, 200, 255}), 0, {0, 200, 255}},
        {DType::int8, 4, raw<std::int8_t>({-128, 5, 127}), 0, {-128, 5, 127}},
        {DType::bf16, 5, raw<std::uint16_t>({0x3FC0, 0xC000}), 0, {1.5, -2}},
        {DType::int16, 6, raw<std::int16_t>({-300, 300, 7}), 0, {-300, 300, 7}},
        {DType::uint16, 7, raw<std::uint16_t>({65535, 1}), 0, {65535, 1}},
        {DType::int4, 8, i4.first, i4.second, {-1, 7, -8, 1, 0}},
        {DType::uint1, 9, u1.first, u1.second, {1, 0, 1, 1, 0, 0, 1, 0, 1}},
        {DType::uint2, 10, u2.first, u2.second, {3, 0, 2, 1, 3}},
        {DType::uint4, 11, u4.first, u4.second, {1, 2, 3}},
        {DType::uint3, 12, u3.first, u3.second, {7, 1, 5, 0, 6}},
        {DType::uint6, 13, u6.first, u6.second, {63, 1, 42}},
        {DType::int32, 14, raw<std::int32_t>({-70000, 70000, 1}), 0, {-70000, 70000, 1}},
        {DType::uint32, 15, raw<std::uint32_t>({4000000000u, 2}), 0, {4000000000.0, 2}},
    };
    BlobWriter writer;
    std::vector<std::uint64_t> offsets;
    for (const Case& c : cases) offsets.push_back(writer.add(c.code, c.payload, c.padding));
    testsupport::TemporaryFolder folder;
    auto blob = BlobFile::open(folder.write("weight.bin", writer.file()), "weights/weight.bin");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(dtypeName(cases[i].type)));
        EXPECT_EQ(offsets[i] % 64, 0u);
        // The shape is just the element count, which must match what the record holds.
        const Tensor tensor = blob->tensor(offsets[i], cases[i].type, {static_cast<std::int64_t>(cases[i].expected.size())});
        EXPECT_EQ(programtest::values(tensor), cases[i].expected);
    }
}

TEST(BlobFileTest, BitOrderFollowsTheFormatsExamples) {
    // uint4 values 1, 2, 3 are the bytes 0x21 0x03 with 4 padding bits.
    EXPECT_EQ(BlobWriter::pack({1, 2, 3}, 4), (std::pair<std::string, std::uint64_t>{std::string("\x21\x03", 2), 4}));
    // uint2: i0 in bits 0-1 of byte 0, i4 in bits 0-1 of byte 1.
    const unsigned char twoBit[] = {0b11100100, 0b00000010};
    unsigned char out[5];
    unpackBits(twoBit, 5, 2, false, out);
    EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{0, 1, 2, 3, 2}));
    // uint3 straddles bytes: 5 at bits 3..5, 6 at bits 6..8.
    const unsigned char threeBit[] = {0b10101111, 0b00000001};
    unpackBits(threeBit, 3, 3, false, out);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{7, 5, 6}));
}

TEST(BlobFileTest, FirstRecordSitsAt64AndRecordsAlignTo64) {
    BlobWriter writer;
    std::string values(2000, '\0');
    EXPECT_EQ(writer.add(2, values), 64u);
    // The first record's data ends at 64 + 64 + 2000 = 2128, which rounds up to the next multiple
    // of 64, 2176.
    EXPECT_EQ(writer.add(2, values), 2176u);
}

TEST(BlobFileTest, CorruptFilesAndMismatchedReadsAreRefused) {
    testsupport::TemporaryFolder folder;
    BlobWriter good;
    const std::uint64_t offset = good.add(2, raw<float>({1, 2, 3}));
    const auto blob = BlobFile::open(folder.write("good.bin", good.file()), "weights/good.bin");
    struct Read {
        const char* what;
        std::uint64_t offset;
        DType type;
        Shape shape;
    };
    // In order: an offset that is not a record, one past the file, the file header read as a
    // record, the same 12 bytes asked for as fp16, one float more than was stored, and a shape
    // whose product of 2^80 overflows.
    for (const Read& read : std::vector<Read>{{"offset off 64", offset + 8, DType::fp32, {3}},
                                              {"offset past the end", 1 << 20, DType::fp32, {3}},
                                              {"header as record", 0, DType::fp32, {3}},
                                              {"another type", offset, DType::fp16, {6}},
                                              {"another size", offset, DType::fp32, {4}},
                                              {"overflowing shape", offset, DType::fp32, {1LL << 40, 1LL << 40}}}) {
        SCOPED_TRACE(read.what);
        EXPECT_THROW(blob->tensor(read.offset, read.type, read.shape), ProgramError);
    }
    BlobWriter badSentinel;
    badSentinel.add(2, raw<float>({1}));
    // Byte 64 is the first byte of the only record's marker word.
    badSentinel.raw()[64] = 0;
    EXPECT_THROW(BlobFile::open(folder.write("sentinel.bin", badSentinel.file()), "s")->tensor(64, DType::fp32, {1}), ProgramError);
    BlobWriter pastEnd;
    pastEnd.add(2, raw<float>({1, 2}));
    std::string truncated = pastEnd.file();
    // Cutting 4 bytes drops the second float of the payload.
    truncated.resize(truncated.size() - 4);
    EXPECT_THROW(BlobFile::open(folder.write("short.bin", truncated), "s")->tensor(64, DType::fp32, {2}), ProgramError);
    BlobWriter padding;
    const auto bits = BlobWriter::pack({1, 2, 3}, 4);
    // Three 4-bit values in 2 bytes leave 4 spare bits, but the record claims 0, so the read is
    // refused.
    padding.add(11, bits.first, 0);
    EXPECT_THROW(BlobFile::open(folder.write("padding.bin", padding.file()), "s")->tensor(64, DType::uint4, {3}), ProgramError);
    // The same good file, but with version 1 in its header.
    EXPECT_THROW(BlobFile::open(folder.write("version.bin", good.file(1)), "s"), ProgramError);
    EXPECT_THROW(BlobFile::open(folder.write("tiny.bin", "abc"), "s"), ProgramError);
    EXPECT_THROW(BlobFile::open(folder / "missing.bin", "s"), ProgramError);
}

}  // namespace
