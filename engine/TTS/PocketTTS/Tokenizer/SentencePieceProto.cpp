/*
 * Reads a serialized SentencePiece model as protobuf wire data by hand. The top level yields each
 * piece message (field 1) and merges every trainer message (field 2) into one model type, skipping
 * other fields by their wire type. Nested messages get their own Cursor over the same buffer with
 * absolute bounds, so offsets never need translating. Malformed input throws ParseError; a model
 * type other than unigram throws only after the whole buffer is read.
 */
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include "platform/text/UnicodeText.hpp"

#include <cstdint>
#include <cstring>

namespace tessaro::SentencePieceProto {
namespace {

// These are the protobuf wire types handled here; groups (3 and 4) and anything else make
// skipField throw.
constexpr std::uint32_t varintWire = 0;
constexpr std::uint32_t fixed64Wire = 1;
constexpr std::uint32_t lengthWire = 2;
constexpr std::uint32_t fixed32Wire = 5;

// The trainer settings (TrainerSpec, top-level field 2) hold the model type as their
// field 3; a file without one is a unigram model.
constexpr std::uint64_t trainerSpecField = 2;
constexpr std::uint64_t modelTypeField = 3;
constexpr std::uint64_t unigramType = 1;

// Reads fields of one message between a position and its bound.
class Cursor {
public:
    Cursor(std::string_view data, std::size_t position, std::size_t bound)
        : data_(data), position_(position), bound_(bound) {}

    bool atEnd() const { return position_ >= bound_; }
    std::size_t position() const { return position_; }

    // Ten bytes at most; the tenth gives only bit 63.
    std::uint64_t readVarint() {
        std::uint64_t value = 0;
        // Seven bits per byte, lowest group first: bytes 0xAC 0x02 give 0x2C | 2<<7 = 300.
        for (int index = 0; index < 10; ++index) {
            if (position_ >= bound_) throw ParseError(ParseError::Case::unexpectedEnd);
            const auto byte = static_cast<unsigned char>(data_[position_++]);
            // After nine bytes, 63 bits are filled, so the tenth contributes its low bit alone and
            // must end the varint.
            if (index == 9) {
                if ((byte & 0x80) != 0) throw ParseError(ParseError::Case::invalidData);
                return value | (static_cast<std::uint64_t>(byte & 0x01) << 63);
            }
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
            if ((byte & 0x80) == 0) return value;
        }
        return value;
    }

    // The span of a length-delimited field's payload, consumed.
    std::string_view readLengthDelimited() {
        const std::uint64_t length = readVarint();
        skip(length);
        // skip has already checked the length against the bound, so this substr stays inside the
        // message.
        return data_.substr(position_ - length, length);
    }

    void skip(std::uint64_t count) {
        // Comparing against the remaining room instead of adding to position_ keeps a huge length
        // from wrapping past the check.
        if (count > bound_ - position_) throw ParseError(ParseError::Case::unexpectedEnd);
        position_ += count;
    }

    // Consumes a field of the given wire type that nobody reads.
    void skipField(std::uint32_t wireType) {
        switch (wireType) {
            case varintWire: readVarint(); return;
            case fixed64Wire: skip(8); return;
            case lengthWire: readLengthDelimited(); return;
            case fixed32Wire: skip(4); return;
            default: throw ParseError(ParseError::Case::invalidData);
        }
    }

private:
    std::string_view data_;
    std::size_t position_;
    std::size_t bound_;
};

struct Tag {
    std::uint64_t field;
    std::uint32_t wireType;
};

Tag readTag(Cursor& cursor) {
    const std::uint64_t tag = cursor.readVarint();
    // The low three bits are the wire type and the rest is the field number: tag 0x0A gives field
    // 1, wire type 2.
    return {tag >> 3, static_cast<std::uint32_t>(tag & 0x07)};
}

Piece parsePiece(std::string_view data, std::size_t start, std::size_t end) {
    Piece piece;
    Cursor cursor(data, start, end);
    while (!cursor.atEnd()) {
        const Tag tag = readTag(cursor);
        // A field with the expected number but another wire type falls through to skipField
        // instead of being misread.
        if (tag.field == 1 && tag.wireType == lengthWire) {
            const std::string_view text = cursor.readLengthDelimited();
            if (!platform::text::UnicodeText::isValidUtf8(text)) throw ParseError(ParseError::Case::invalidUtf8);
            piece.piece.assign(text);
        } else if (tag.field == 2 && tag.wireType == fixed32Wire) {
            const std::size_t at = cursor.position();
            cursor.skip(4);
            std::uint32_t bits = 0;
            // Fixed32 is little-endian on the wire; assembling the value byte by byte and copying
            // the bits gives the float on any host byte order.
            for (int index = 3; index >= 0; --index) bits = (bits << 8) | static_cast<unsigned char>(data[at + index]);
            std::memcpy(&piece.score, &bits, sizeof bits);
        } else {
            cursor.skipField(tag.wireType);
        }
    }
    return piece;
}

// A trainer message that recurs merges into the earlier ones, as protobuf merges a
// repeated embedded message: one without a model type keeps the type read so far.
std::uint64_t mergeModelType(std::string_view data, std::size_t start, std::size_t end, std::uint64_t modelType) {
    Cursor cursor(data, start, end);
    while (!cursor.atEnd()) {
        const Tag tag = readTag(cursor);
        if (tag.field == modelTypeField && tag.wireType == varintWire) {
            modelType = cursor.readVarint();
        } else {
            cursor.skipField(tag.wireType);
        }
    }
    return modelType;
}

std::string modelTypeName(std::uint64_t modelType) {
    switch (modelType) {
        case 2: return "BPE";
        case 3: return "WORD";
        case 4: return "CHAR";
        default: return std::to_string(modelType);
    }
}

std::string describe(ParseError::Case errorCase) {
    return "The operation couldn\u2019t be completed. (Tessaro.SentencePieceProto.ParseError error " +
           std::to_string(static_cast<int>(errorCase)) + ".)";
}

}  // namespace

ParseError::ParseError(Case errorCase) : case_(errorCase), description_(describe(errorCase)) {}

ParseError ParseError::unsupportedModelType(std::uint64_t modelType) {
    // Replaces the generic numbered description with one that names the model type; for example, 2
    // reads as BPE and 7 as "7".
    ParseError error(Case::unsupportedModelType);
    error.description_ = "The SentencePiece model is of type " + modelTypeName(modelType) +
                         "; only unigram models can be read.";
    return error;
}

std::vector<Piece> parse(std::string_view data) {
    std::vector<Piece> pieces;
    // A file with no trainer message, or with one that lacks a model type, counts as unigram.
    std::uint64_t modelType = unigramType;
    Cursor cursor(data, 0, data.size());
    while (!cursor.atEnd()) {
        const Tag tag = readTag(cursor);
        if (tag.wireType == lengthWire && (tag.field == 1 || tag.field == trainerSpecField)) {
            const std::string_view message = cursor.readLengthDelimited();
            // This is the payload's offset within the whole buffer, since nested cursors take
            // absolute positions.
            const auto start = static_cast<std::size_t>(message.data() - data.data());
            if (tag.field == 1) {
                pieces.push_back(parsePiece(data, start, start + message.size()));
            } else {
                modelType = mergeModelType(data, start, start + message.size(), modelType);
            }
        } else {
            cursor.skipField(tag.wireType);
        }
    }
    // Checked once at the end, so the last trainer message's model type decides, and any pieces
    // read so far are dropped.
    if (modelType != unigramType) throw ParseError::unsupportedModelType(modelType);
    return pieces;
}

}  // namespace tessaro::SentencePieceProto
