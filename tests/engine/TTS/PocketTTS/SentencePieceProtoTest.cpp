/*
 * Checks SentencePieceProto::parse against hand-built protobuf bytes, covering valid model files
 * and every malformed case it must report, and then checks how ParseError compares and describes
 * itself. Each row pairs a byte string with either the pieces expected in file order or the error
 * case expected. The helpers build tags, varints and length-delimited fields by the standard
 * protobuf wire format, so a row can place any field, wire type or length exactly.
 */
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include "tests/support/SentencePieceModelWriter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace tessaro {
namespace {

using SentencePieceProto::ParseError;
using SentencePieceProto::Piece;
using testsupport::fieldBytes;
using testsupport::fieldFloat;
using testsupport::fieldVarint;
using testsupport::fixed32;
using testsupport::varint;
using Writer = testsupport::SentencePieceModelWriter;
using Pieces = std::vector<Piece>;
using Outcome = std::variant<Pieces, ParseError::Case>;

// A protobuf tag packs the field number above three wire-type bits, so field 1 with wire type 2 is
// varint(10).
std::string tag(std::uint32_t field, std::uint32_t wireType) { return varint((field << 3) | wireType); }
std::string bytes(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }
// Top-level field 1 is a piece, its message carried as length-delimited bytes.
std::string piece(const std::string& message) { return fieldBytes(1, message); }

const std::string alpha = Writer::pieceMessage("a", -1.5F);
// Fields 7 to 10 use wire types 0, 1, 2 and 5, which the parser must skip by each type's own
// extent: a varint, eight bytes, a length prefix plus that many bytes, and four bytes.
const std::string otherFields = tag(7, 0) + varint(300) + tag(8, 1) + std::string(8, 'x') + fieldBytes(9, "trainer") +
                                tag(10, 5) + fixed32(1);

struct Row {
    const char* name;
    std::string data;
    // Either the pieces in file order or the ParseError case the data must raise.
    Outcome expected;
};

TEST(SentencePieceProtoTest, ReadsPiecesAndRejectsMalformedFiles) {
    using Case = ParseError::Case;
    // Varints carry seven bits per byte, so a tenth byte holds bit 63 and only its lowest bit fits
    // in 64 bits, while an eleventh byte is invalid data. The ten-byte tag's low byte names field
    // 1 with wire type 2, but bit 63 turns it into another field, so its contents are skipped.
    // Lengths near 2^64 must report unexpectedEnd rather than wrap around. Nested lengths bound
    // their contents, so a text, score or varint running past its piece fails even when the file
    // has bytes left.
    const Row rows[] = {
        {"empty file", "", Pieces{}},
        {"one piece", piece(alpha), Pieces{{"a", -1.5F}}},
        {"pieces in file order", piece(alpha) + piece(Writer::pieceMessage("\u2581b", 2)),
         Pieces{{"a", -1.5F}, {"\u2581b", 2}}},
        {"wire types 0, 1, 2 and 5 skipped at the top", otherFields + piece(alpha) + otherFields, Pieces{{"a", -1.5F}}},
        {"wire types 0, 1, 2 and 5 skipped in a piece", piece(otherFields + alpha + otherFields), Pieces{{"a", -1.5F}}},
        {"top-level field 1 of another wire type skipped",
         tag(1, 0) + varint(5) + tag(1, 5) + fixed32(0) + tag(1, 1) + std::string(8, '\0') + piece(alpha),
         Pieces{{"a", -1.5F}}},
        {"piece fields 1 and 2 of other wire types skipped",
         piece(tag(1, 0) + varint(97) + tag(2, 2) + varint(4) + fixed32(0x3F800000) + tag(2, 0) + varint(1)),
         Pieces{{"", 0}}},
        {"missing text and score", piece(fieldVarint(3, 2)), Pieces{{"", 0}}},
        {"last occurrence wins",
         piece(fieldBytes(1, "a") + fieldFloat(2, 1) + fieldBytes(1, "b") + fieldFloat(2, 2)), Pieces{{"b", 2}}},
        {"empty piece message", piece(""), Pieces{{"", 0}}},
        {"ten-byte tag with bit 63 names another field",
         bytes({0x8A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}) + varint(alpha.size()) + alpha, Pieces{}},
        {"ten-byte varint whose last byte gives only bit 0",
         tag(4, 0) + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}) + piece(alpha),
         Pieces{{"a", -1.5F}}},
        {"wire type 3 at the top", tag(2, 3), Case::invalidData},
        {"wire type 4 at the top", tag(2, 4), Case::invalidData},
        {"wire type 6 at the top", tag(2, 6), Case::invalidData},
        {"wire type 7 at the top", tag(2, 7), Case::invalidData},
        {"wire type 3 in a piece", piece(alpha + tag(5, 3)), Case::invalidData},
        {"field 1 as a group", tag(1, 3), Case::invalidData},
        {"eleven-byte varint",
         tag(4, 0) + bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), Case::invalidData},
        {"truncated tag", bytes({0x80}), Case::unexpectedEnd},
        {"truncated varint value", tag(4, 0) + bytes({0xFF, 0xFF}), Case::unexpectedEnd},
        {"length past the file", tag(1, 2) + varint(10) + "ab", Case::unexpectedEnd},
        {"skipped fixed64 past the file", tag(4, 1) + "1234567", Case::unexpectedEnd},
        {"skipped fixed32 past the file", tag(4, 5) + "12", Case::unexpectedEnd},
        {"text past its piece", tag(1, 2) + varint(3) + tag(1, 2) + varint(3) + "a" + "bc", Case::unexpectedEnd},
        {"score past its piece", tag(1, 2) + varint(3) + tag(2, 5) + "12" + "34", Case::unexpectedEnd},
        {"varint past its piece", tag(1, 2) + varint(2) + tag(3, 0) + bytes({0x80}) + bytes({0x01}),
         Case::unexpectedEnd},
        {"length of 2^63", tag(4, 2) + bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
         Case::unexpectedEnd},
        {"length of 2^64 - 1", tag(4, 2) + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
         Case::unexpectedEnd},
        {"trainer naming a unigram model", fieldBytes(2, fieldVarint(3, 1)) + piece(alpha), Pieces{{"a", -1.5F}}},
        {"trainer without a model type", fieldBytes(2, fieldBytes(1, "input.txt")) + piece(alpha), Pieces{{"a", -1.5F}}},
        {"model type of another wire type skipped", fieldBytes(2, tag(3, 5) + fixed32(2)) + piece(alpha),
         Pieces{{"a", -1.5F}}},
        {"BPE model", piece(alpha) + fieldBytes(2, fieldVarint(3, 2)), Case::unsupportedModelType},
        {"word model", fieldBytes(2, fieldVarint(3, 3)) + piece(alpha), Case::unsupportedModelType},
        {"character model", fieldBytes(2, fieldVarint(3, 4)) + piece(alpha), Case::unsupportedModelType},
        {"unknown model type", fieldBytes(2, fieldVarint(3, 9)), Case::unsupportedModelType},
        // Trainer messages that recur merge: a later one overrides only the fields it holds. The
        // vocabulary sizes (field 4) would name another outcome if taken for a model type.
        {"BPE trainer split, the second holding only a vocabulary size",
         fieldBytes(2, fieldVarint(3, 2)) + piece(alpha) + fieldBytes(2, fieldVarint(4, 1)),
         Case::unsupportedModelType},
        {"unigram trainer then one holding only a vocabulary size",
         fieldBytes(2, fieldVarint(3, 1)) + piece(alpha) + fieldBytes(2, fieldVarint(4, 2)), Pieces{{"a", -1.5F}}},
        {"BPE trainer then one naming unigram",
         fieldBytes(2, fieldVarint(3, 2)) + fieldBytes(2, fieldVarint(3, 1)) + piece(alpha), Pieces{{"a", -1.5F}}},
        {"split normaliser settings never name the model type",
         fieldBytes(3, fieldVarint(3, 2)) + piece(alpha) + fieldBytes(3, fieldVarint(4, 2)), Pieces{{"a", -1.5F}}},
        {"model type past its trainer", tag(2, 2) + varint(2) + tag(3, 0) + bytes({0x80}) + bytes({0x01}),
         Case::unexpectedEnd},
        {"byte 0xFF in a text", piece(fieldBytes(1, "a\xFF")), Case::invalidUtf8},
        {"encoded surrogate in a text", piece(fieldBytes(1, "\xED\xA0\x80")), Case::invalidUtf8},
        {"truncated scalar in a text", piece(fieldBytes(1, "\xE2\x96")), Case::invalidUtf8},
    };
    // SCOPED_TRACE names the row in any failure, since one test runs them all.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // failure stays empty when parse returns; only ParseError is caught, so any other
        // exception fails the test outright.
        std::optional<ParseError::Case> failure;
        Pieces pieces;
        try {
            pieces = SentencePieceProto::parse(row.data);
        } catch (const ParseError& error) {
            failure = error.errorCase();
        }
        // An expected piece list needs both no error and equal pieces; an expected case needs that
        // exact case, and a parse that succeeds leaves failure empty, which then mismatches.
        if (const auto* expected = std::get_if<Pieces>(&row.expected)) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(pieces, *expected);
        } else {
            EXPECT_EQ(failure, std::get<ParseError::Case>(row.expected));
        }
    }
}

TEST(SentencePieceProtoTest, ErrorsCompareByCaseAndDescribeTheCase) {
    // Equality depends on the case alone.
    EXPECT_EQ(ParseError(ParseError::Case::invalidUtf8), ParseError(ParseError::Case::invalidUtf8));
    EXPECT_FALSE(ParseError(ParseError::Case::invalidUtf8) == ParseError(ParseError::Case::invalidData));
    EXPECT_STREQ(ParseError(ParseError::Case::unexpectedEnd).what(),
                 "The operation couldn\u2019t be completed. (Tessaro.SentencePieceProto.ParseError error 1.)");
    // Known model types print by name and an unknown one by its number, so 9 reads as "9".
    const std::pair<std::uint64_t, const char*> types[] = {{2, "BPE"}, {3, "WORD"}, {4, "CHAR"}, {9, "9"}};
    for (const auto& [type, name] : types) {
        const auto error = ParseError::unsupportedModelType(type);
        EXPECT_EQ(error.errorCase(), ParseError::Case::unsupportedModelType);
        EXPECT_EQ(error.what(), "The SentencePiece model is of type " + std::string(name) +
                                    "; only unigram models can be read.");
    }
}

}  // namespace
}  // namespace tessaro
