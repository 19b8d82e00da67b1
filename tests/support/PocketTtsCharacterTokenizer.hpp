#pragma once

#include "tests/support/SentencePieceModelWriter.hpp"

#include <string>

namespace testsupport::pocket_tts {

// A tokenizer model with one piece per printable ASCII character, "▁" and byte
// pieces: a text's token count is 1 + its length (0 for the empty text).
inline std::string characterTokenizerModel() {
    SentencePieceModelWriter writer;
    writer.piece("<unk>", 0, SentencePieceModelWriter::Type::unknown).piece("\u2581", -1);
    for (char character = '!'; character <= '~'; ++character) writer.piece(std::string(1, character), -1);
    writer.bytePieces(-5);
    return writer.bytes();
}

}  // namespace testsupport::pocket_tts
