/*
 * Builds small SentencePiece models with the writer helper, loads them into SentencePieceTokenizer
 * from the serialized bytes, and checks both encode output and the tables the tokenizer derives
 * (piece-to-id, byte-to-id, longest piece, unknown score). Ids are positions in the order pieces
 * were written, and byte pieces added by bytePieces follow the named pieces, one per byte value in
 * ascending order. Encoded text gains a leading "▁" boundary, so most expected id lists start with
 * the "▁" piece.
 */
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include "tests/support/SentencePieceModelWriter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessaro {
namespace {

using Writer = testsupport::SentencePieceModelWriter;
using Ids = std::vector<int>;

// Pieces get ids in the order given; withBytes appends the byte pieces at score -20, so byte b has
// id pieces.size() + b.
SentencePieceTokenizer tokenizer(const std::vector<std::pair<std::string, float>>& pieces, bool withBytes = false) {
    Writer writer;
    for (const auto& [text, score] : pieces) writer.piece(text, score);
    if (withBytes) writer.bytePieces(-20);
    return SentencePieceTokenizer(writer.bytes());
}

// at() throws when the piece is absent, which fails the calling test instead of returning a wrong
// id.
int id(const SentencePieceTokenizer& tokenizer, const std::string& piece) { return tokenizer.pieceToId().at(piece); }

// "ab" becomes "▁ab": "▁a"(-1) + "b"(-3) and "▁"(-2) + "ab"(-2) both score -4, and the split whose
// last piece is longer ("▁", "ab" = ids 1, 4) wins.
TEST(SentencePieceTokenizerTest, PartExampleBreaksTheTieTowardTheLongestLastPiece) {
    const auto vocabulary = tokenizer({{"\u2581a", -1}, {"\u2581", -2}, {"a", -2}, {"b", -3}, {"ab", -2}});
    EXPECT_EQ(vocabulary.encode("ab"), (Ids{1, 4}));
}

TEST(SentencePieceTokenizerTest, SpacesBecomeWordBoundariesAndNothingElseIsNormalised) {
    const auto vocabulary =
        tokenizer({{"\u2581a", -1}, {"\u2581b", -1}, {"\u2581", -3}, {"\t", -1}, {"A", -1}, {"e\u0301", -1}});
    EXPECT_EQ(vocabulary.encode(""), Ids{});
    EXPECT_EQ(vocabulary.encode("a b"), (Ids{0, 1}));
    // The leading space and the added boundary give "▁▁a", read as "▁" then "▁a"; consecutive
    // boundaries are not merged.
    EXPECT_EQ(vocabulary.encode(" a"), (Ids{2, 0}));
    EXPECT_EQ(vocabulary.encode("a\tb"), (Ids{0, 3}));  // the tab stays; "b" alone has no piece or bytes
    // Case is kept: "A" matches its own piece, not "▁a".
    EXPECT_EQ(vocabulary.encode("A"), (Ids{2, 4}));
    EXPECT_EQ(vocabulary.encode("e\u0301"), (Ids{2, 5}));
    EXPECT_EQ(vocabulary.encode("\u00E9"), (Ids{2}));  // the composed form is another scalar, without bytes
}

TEST(SentencePieceTokenizerTest, TablesFollowThePieces) {
    // The two "x" entries are duplicates; the later one (id 2) is the one pieceToId keeps, while
    // pieces() still holds all four.
    const auto vocabulary = tokenizer({{"\u2581\u00E9t\u00E9", 3}, {"x", 1}, {"x", 2}, {"<0x41>", 0.5F}});
    EXPECT_EQ(vocabulary.pieces().size(), 4U);
    EXPECT_EQ(vocabulary.maxPieceLength(), 6);  // "<0x41>" has six scalars; "▁été" four
    EXPECT_EQ(id(vocabulary, "x"), 2);
    // These two cases show the unknown score is -10 when every score is positive and ten below the
    // lowest score (-3 gives -13) otherwise.
    EXPECT_FLOAT_EQ(vocabulary.unknownScore(), -10);  // all scores positive
    // A piece written by hand as "<0x41>" fills the byte table like a generated byte piece.
    EXPECT_EQ(vocabulary.byteToId()[0x41], 3);
    EXPECT_EQ(vocabulary.byteToId()[0x42], std::nullopt);
    EXPECT_EQ(vocabulary.encode("x"), (Ids{2}));  // "▁" has no piece and no bytes: it vanishes
    EXPECT_FLOAT_EQ(tokenizer({{"a", -3}, {"b", 4}}).unknownScore(), -13);
}

TEST(SentencePieceTokenizerTest, EmptyVocabularyEncodesAnyTextToNothing) {
    // An empty byte string parses as a model with no pieces, so nothing can be matched.
    const SentencePieceTokenizer empty("");
    EXPECT_EQ(empty.maxPieceLength(), 0);
    EXPECT_TRUE(empty.pieces().empty());
    EXPECT_EQ(empty.encode("any text \xF0\x9F\x99\x82"), Ids{});
}

TEST(SentencePieceTokenizerTest, ScalarsWithoutPiecesFallBackToTheirBytesInUtf8Order) {
    const auto vocabulary = tokenizer({{"\u2581", -1}, {"a", -1}}, true);
    const int smile[] = {0xF0, 0x9F, 0x99, 0x82};
    // Expected ids: "▁" (0), the four UTF-8 bytes of the emoji in order, then "a" (1).
    Ids expected{0};
    for (const int byte : smile) expected.push_back(*vocabulary.byteToId()[byte]);
    expected.push_back(1);
    EXPECT_EQ(vocabulary.encode("\xF0\x9F\x99\x82" "a"), expected);
}

TEST(SentencePieceTokenizerTest, ScalarLackingOneBytePieceVanishes) {
    Writer writer;
    // Only one of the two bytes of "é" has a piece, and the whole scalar is dropped rather than
    // emitting the byte it has.
    writer.piece("\u2581", -1).piece("a", -1).piece("<0xC3>", -5);  // "é" is C3 A9; A9 has no piece
    const SentencePieceTokenizer vocabulary(writer.bytes());
    EXPECT_EQ(vocabulary.encode("\u00E9a"), (Ids{0, 1}));
    EXPECT_EQ(vocabulary.encode("\u00C3"), (Ids{0}));  // C3 83: 83 is missing too
}

TEST(SentencePieceTokenizerTest, IllFormedTextEncodesAsReplacementCharacters) {
    const auto vocabulary = tokenizer({{"\u2581", -1}, {"\uFFFD", -1}, {"a", -1}});
    EXPECT_EQ(vocabulary.encode("a\xFF"), (Ids{0, 2, 1}));
}

TEST(SentencePieceTokenizerTest, UnknownScalarTakesTheUnknownStepBesideTheLongerPieceItBegins) {
    // "x" alone is no piece; "xy" is. Which path wins depends on the scores.
    struct Row {
        // Score of the two-scalar "xy" piece.
        float pairScore;
        // Score of the "y" piece that follows an unknown "x".
        float yScore;
        Ids expected;  // ids: ▁ 0, xy 1, y 2, then the byte pieces from 3
    };
    // Every score here is 0 or above -50, so the unknown step scores -60; when it is taken, "x" is
    // emitted as its byte piece 3 + 'x'.
    const Row rows[] = {
        {-50, 0, {0, 1}},                  // xy -50 beats unknown(-60) + y(0)
        {-50, 20, {0, 3 + 'x', 2}},        // unknown(-60) + y(20) = -40 beats xy
    };
    for (const Row& row : rows) {
        Writer writer;
        writer.piece("\u2581", 0).piece("xy", row.pairScore).piece("y", row.yScore).bytePieces(0);
        // Streaming yScore names the failing row.
        EXPECT_EQ(SentencePieceTokenizer(writer.bytes()).encode("xy"), row.expected) << row.yScore;
    }
}

TEST(SentencePieceTokenizerTest, TextHoldingAPieceNameEncodesAsThatPiece) {
    Writer writer;
    // Ids: "<unk>" 0, "<s>" 1, "▁" 2, byte pieces from 3; the unknown and control types do not
    // keep their names from matching text.
    writer.piece("<unk>", 0, Writer::Type::unknown).piece("<s>", 0, Writer::Type::control).piece("\u2581", -1);
    writer.bytePieces(-10);
    const SentencePieceTokenizer vocabulary(writer.bytes());
    EXPECT_EQ(vocabulary.encode("<s>"), (Ids{2, 1}));
    EXPECT_EQ(vocabulary.encode("<0x41>"), (Ids{2, 3 + 0x41}));
    EXPECT_EQ(vocabulary.encode("<unk>"), (Ids{2, 0}));
}

TEST(SentencePieceTokenizerTest, PositionsNoScoreReachesFallBackToTheUnknownStep) {
    // A score of -infinity makes every path -infinity; each scalar then takes its bytes.
    Writer writer;
    // "▁" scoring -infinity drags the unknown score to -infinity too, so every scalar, even "a"
    // with score 1, is emitted as bytes: "▁" as E2 96 81, then 'a' and 'b', each at 2 + byte.
    writer.piece("\u2581", -std::numeric_limits<float>::infinity()).piece("a", 1).bytePieces(0);
    const SentencePieceTokenizer vocabulary(writer.bytes());
    EXPECT_EQ(vocabulary.unknownScore(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(vocabulary.encode("ab"), (Ids{2 + 0xE2, 2 + 0x96, 2 + 0x81, 2 + 'a', 2 + 'b'}));
}

}  // namespace
}  // namespace tessaro
