#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml::mil {

// One field of a protobuf message as it appears on the wire.
struct ProtoField {
    std::uint32_t number = 0;
    std::uint32_t wireType = 0;  // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
    std::uint64_t integer = 0;   // varint and fixed values
    std::span<const unsigned char> bytes;  // length-delimited payload

    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// A bounds-checked protobuf wire decoder. Every read stays inside the buffer;
// malformed input throws ProgramError. Messages nest at most kMaxDepth deep.
class ProtoReader {
public:
    static constexpr int kMaxDepth = 100;

    explicit ProtoReader(std::span<const unsigned char> bytes, int depth = 0);

    // Every field of the message, in wire order.
    std::vector<ProtoField> fields() const;
    // A reader over a length-delimited field, one level deeper.
    ProtoReader message(const ProtoField& field) const;
    // The values of a packed (or a single unpacked) repeated varint field.
    static std::vector<std::int64_t> packedVarints(const ProtoField& field);

private:
    std::span<const unsigned char> bytes_;
    int depth_;
};

}  // namespace platform::ml::mil
