/*
 * One constant table maps each DType to its text name, packed bit width, weight-file code and
 * protobuf code, and every query reads from it. Lookups by DType index the table by the enum
 * value; lookups by name or code scan it in order.
 */
#include "platform/ml/mil/DType.hpp"

#include <array>
#include <utility>

namespace platform::ml::mil {

namespace {

struct Info {
    DType type;
    std::string_view name;
    int bits;
    std::uint32_t blob;    // 0: not in weight files
    std::int64_t proto;
};

// info() indexes these rows by the enum's value, so the row order must match DType's declaration
// order; a new type needs a row in the same place and a larger count.
constexpr std::array<Info, 20> kTypes{{
    {DType::boolean, "bool", 8, 0, 1},
    {DType::string, "string", 0, 0, 2},
    {DType::fp16, "fp16", 16, 1, 10},
    {DType::fp32, "fp32", 32, 2, 11},
    {DType::fp64, "fp64", 64, 0, 12},
    {DType::bf16, "bf16", 16, 5, 13},
    {DType::int4, "int4", 4, 8, 25},
    {DType::int8, "int8", 8, 4, 21},
    {DType::int16, "int16", 16, 6, 22},
    {DType::int32, "int32", 32, 14, 23},
    {DType::int64, "int64", 64, 0, 24},
    {DType::uint1, "uint1", 1, 9, 37},
    {DType::uint2, "uint2", 2, 10, 36},
    {DType::uint3, "uint3", 3, 12, 39},
    {DType::uint4, "uint4", 4, 11, 35},
    {DType::uint6, "uint6", 6, 13, 38},
    {DType::uint8, "uint8", 8, 3, 31},
    {DType::uint16, "uint16", 16, 7, 32},
    {DType::uint32, "uint32", 32, 15, 33},
    {DType::uint64, "uint64", 64, 0, 34},
}};

const Info& info(DType type) { return kTypes[static_cast<std::size_t>(type)]; }

}  // namespace

std::string_view dtypeName(DType type) { return info(type).name; }

std::optional<DType> dtypeFromName(std::string_view name) {
    for (const Info& entry : kTypes) {
        if (entry.name == name) return entry.type;
    }
    return std::nullopt;
}

bool isFloat(DType type) {
    return type == DType::fp16 || type == DType::fp32 || type == DType::fp64 || type == DType::bf16;
}

// Every unsigned type counts as an integer here, along with the signed ones.
bool isInteger(DType type) { return !isFloat(type) && type != DType::boolean && type != DType::string; }

bool isSigned(DType type) {
    return type == DType::int4 || type == DType::int8 || type == DType::int16 || type == DType::int32 ||
           type == DType::int64;
}

int packedBits(DType type) { return info(type).bits; }

std::size_t storageSize(DType type) {
    const int bits = info(type).bits;
    if (bits == 0) return 0;
    // Sub-byte types take one byte each in memory: uint3 gives 1, fp16 gives 16 / 8 = 2, and bool
    // gives 1.
    return bits < 8 ? 1 : static_cast<std::size_t>(bits / 8);
}

std::optional<std::uint32_t> blobCode(DType type) {
    // fp64, int64, uint64, bool and string have code 0, so they yield nothing.
    if (info(type).blob == 0) return std::nullopt;
    return info(type).blob;
}

std::optional<DType> dtypeFromBlobCode(std::uint32_t code) {
    for (const Info& entry : kTypes) {
        // The nonzero test keeps code 0, which marks types a weight file cannot hold, from
        // matching any entry.
        if (entry.blob != 0 && entry.blob == code) return entry.type;
    }
    return std::nullopt;
}

std::optional<DType> dtypeFromProtoCode(std::int64_t code) {
    for (const Info& entry : kTypes) {
        if (entry.proto == code) return entry.type;
    }
    return std::nullopt;
}

}  // namespace platform::ml::mil
