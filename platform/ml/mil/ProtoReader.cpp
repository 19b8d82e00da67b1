/*
 * Decodes the protobuf wire format directly over a borrowed byte span. fields splits a message
 * into ProtoField records whose payloads point into the original bytes, and message wraps a
 * length-delimited payload in a reader one level deeper, so the depth limit is checked on each
 * nested construction. The span must outlive every reader and field made from it.
 */
#include "platform/ml/mil/ProtoReader.hpp"

#include "platform/ml/mil/Tensor.hpp"

#include <cstring>

namespace platform::ml::mil {

namespace {

// Reads a little-endian base-128 number and advances at: each byte adds its low seven bits, and a
// clear high bit ends it. Bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300.
std::uint64_t varint(std::span<const unsigned char> bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= bytes.size()) throw ProgramError("a protobuf number runs past its message");
        const unsigned char byte = bytes[at++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    // Ten bytes cover 64 bits; an eleventh continuation byte is refused rather than silently
    // dropped.
    throw ProgramError("a protobuf number is longer than ten bytes");
}

}  // namespace

ProtoReader::ProtoReader(std::span<const unsigned char> bytes, int depth) : bytes_(bytes), depth_(depth) {
    if (depth_ > kMaxDepth) throw ProgramError("protobuf messages nest too deeply");
}

std::vector<ProtoField> ProtoReader::fields() const {
    std::vector<ProtoField> result;
    std::size_t at = 0;
    while (at < bytes_.size()) {
        const std::uint64_t key = varint(bytes_, at);
        ProtoField field;
        // The key's low three bits are the wire type and the rest the field number, so key 0x0A is
        // field 1 with wire type 2.
        field.wireType = static_cast<std::uint32_t>(key & 7);
        if ((key >> 3) == 0 || (key >> 3) > 0x1FFFFFFF) throw ProgramError("a protobuf field has an invalid number");
        field.number = static_cast<std::uint32_t>(key >> 3);
        switch (field.wireType) {
            case 0: field.integer = varint(bytes_, at); break;
            case 1:
            case 5: {
                const std::size_t size = field.wireType == 1 ? 8 : 4;
                // The remaining space is compared instead of adding size to at, which keeps the
                // check free of overflow.
                if (bytes_.size() - at < size) throw ProgramError("a protobuf fixed value runs past its message");
                std::memcpy(&field.integer, bytes_.data() + at, size);
                at += size;
                break;
            }
            case 2: {
                const std::uint64_t length = varint(bytes_, at);
                // Comparing the length with the bytes left avoids overflow from at + length with a
                // huge length.
                if (length > bytes_.size() - at) throw ProgramError("a protobuf field is longer than its message");
                field.bytes = bytes_.subspan(at, static_cast<std::size_t>(length));
                at += static_cast<std::size_t>(length);
                break;
            }
            default: throw ProgramError("a protobuf field has the unknown wire type " + std::to_string(field.wireType));
        }
        result.push_back(field);
    }
    return result;
}

ProtoReader ProtoReader::message(const ProtoField& field) const {
    if (field.wireType != 2) throw ProgramError("protobuf field " + std::to_string(field.number) + " is not a message");
    return ProtoReader(field.bytes, depth_ + 1);
}

std::vector<std::int64_t> ProtoReader::packedVarints(const ProtoField& field) {
    // A single unpacked varint is accepted as a one-element list, since the same field may arrive
    // either way.
    if (field.wireType == 0) return {static_cast<std::int64_t>(field.integer)};
    if (field.wireType != 2) throw ProgramError("protobuf field " + std::to_string(field.number) + " is not a number list");
    std::vector<std::int64_t> values;
    std::size_t at = 0;
    while (at < field.bytes.size()) values.push_back(static_cast<std::int64_t>(varint(field.bytes, at)));
    return values;
}

}  // namespace platform::ml::mil
