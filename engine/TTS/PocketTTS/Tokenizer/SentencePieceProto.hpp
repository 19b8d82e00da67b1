#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The reader of the SentencePiece model file's vocabulary: the pieces and
// their scores, and the trainer's model type, everything else skipped by its
// wire type. Only unigram models are read: the tokenizer's search would
// tokenise the pieces of a BPE, word or character model wrongly.
namespace tessaro::SentencePieceProto {

struct Piece {
    std::string piece;  // "▁" (U+2581) stands for a word-initial space
    float score = 0;
    bool operator==(const Piece&) const = default;
};

class ParseError : public std::exception {
public:
    enum class Case { invalidData, unexpectedEnd, invalidUtf8, unsupportedModelType };

    explicit ParseError(Case errorCase);
    // unsupportedModelType, naming the type.
    static ParseError unsupportedModelType(std::uint64_t modelType);
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const ParseError& other) const { return case_ == other.case_; }

private:
    Case case_;
    std::string description_;
};

// The pieces in file order; an empty file is an empty vocabulary. A model
// type other than unigram is unsupportedModelType.
std::vector<Piece> parse(std::string_view data);

}  // namespace tessaro::SentencePieceProto
