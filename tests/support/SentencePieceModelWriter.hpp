#pragma once

#include "tests/support/ProtoWire.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

inline std::string fixed32(std::uint32_t bits) {
    std::string out(4, '\0');
    for (int index = 0; index < 4; ++index) out[index] = static_cast<char>((bits >> (8 * index)) & 0xFF);
    return out;
}
inline std::string fieldFloat(std::uint32_t number, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return varint((number << 3) | 5) + fixed32(bits);
}

// SentencePiece model files built field by field: pieces with their scores and
// types, fields a reader must skip, and raw bytes for broken files.
class SentencePieceModelWriter {
public:
    // The piece types of the model message (the reader never looks at them).
    enum class Type { normal = 1, unknown = 2, control = 3, userDefined = 4, byte = 6 };

    static std::string pieceMessage(const std::string& text, float score, Type type = Type::normal) {
        return fieldBytes(1, text) + fieldFloat(2, score) + fieldVarint(3, static_cast<std::uint64_t>(type));
    }

    SentencePieceModelWriter& piece(const std::string& text, float score, Type type = Type::normal) {
        return pieceBytes(pieceMessage(text, score, type));
    }
    // A piece whose message is written as given.
    SentencePieceModelWriter& pieceBytes(const std::string& message) { return raw(fieldBytes(1, message)); }
    // The 256 byte pieces "<0x00>" to "<0xFF>".
    SentencePieceModelWriter& bytePieces(float score = 0) {
        static const char* digits = "0123456789ABCDEF";
        for (int byte = 0; byte < 256; ++byte) {
            piece(std::string("<0x") + digits[byte >> 4] + digits[byte & 15] + ">", score, Type::byte);
        }
        return *this;
    }
    // Top-level bytes appended as they stand: other fields, or damage.
    SentencePieceModelWriter& raw(const std::string& bytes) {
        data_ += bytes;
        return *this;
    }

    const std::string& bytes() const { return data_; }

private:
    std::string data_;
};

}  // namespace testsupport
