#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ml::mil {

// The element types a model program can name. Sub-byte types are held one
// element per byte in memory; only weight files and immediate bytes pack them.
enum class DType : std::uint8_t {
    boolean, string, fp16, fp32, fp64, bf16,
    int4, int8, int16, int32, int64,
    uint1, uint2, uint3, uint4, uint6, uint8, uint16, uint32, uint64,
};

// The program text's spelling ("fp16", "int32", ...).
std::string_view dtypeName(DType type);
std::optional<DType> dtypeFromName(std::string_view name);

bool isFloat(DType type);
bool isInteger(DType type);
bool isSigned(DType type);
// Bits of one element as packed in a weight file.
int packedBits(DType type);
// Bytes of one element in memory (0 for strings).
std::size_t storageSize(DType type);

// The weight-file code of a type, or nothing for types a weight file cannot hold.
std::optional<std::uint32_t> blobCode(DType type);
std::optional<DType> dtypeFromBlobCode(std::uint32_t code);

// The protobuf enumeration of the program's types.
std::optional<DType> dtypeFromProtoCode(std::int64_t code);

}  // namespace platform::ml::mil
