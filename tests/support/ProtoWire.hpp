#pragma once

#include <cstdint>
#include <string>

// Protobuf wire writing for fixtures and benchmarks that build messages by hand.
namespace testsupport {

inline std::string varint(std::uint64_t value) {
    std::string out;
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value != 0);
    return out;
}
inline std::string fieldVarint(std::uint32_t number, std::uint64_t value) { return varint(number << 3) + varint(value); }
inline std::string fieldBytes(std::uint32_t number, const std::string& payload) {
    return varint((number << 3) | 2) + varint(payload.size()) + payload;
}

}  // namespace testsupport
