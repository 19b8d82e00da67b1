#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The reader of the SentencePiece model file's vocabulary: the pieces and
// their scores, everything else skipped by its wire type.
namespace tessaro::SentencePieceProto {

struct Piece {
    std::string piece;  // "▁" (U+2581) stands for a word-initial space
    float score = 0;
    bool operator==(const Piece&) const = default;
};

class ParseError : public std::exception {
public:
    enum class Case { invalidData, unexpectedEnd, invalidUtf8 };

    explicit ParseError(Case errorCase);
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const ParseError& other) const { return case_ == other.case_; }

private:
    Case case_;
    std::string description_;
};

// The pieces in file order; an empty file is an empty vocabulary.
std::vector<Piece> parse(std::string_view data);

}  // namespace tessaro::SentencePieceProto
