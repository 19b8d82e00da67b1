#pragma once

#include "platform/ml/mil/Ast.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace platform::ml::mil {

struct Token {
    enum class Kind { end, identifier, number, string, punctuation, arrow };
    Kind kind = Kind::end;
    std::string_view text;  // a string token's text is its raw content without quotes
    SourcePosition position;
};

// Splits model.mil text into tokens. Whitespace and "//" comments are skipped;
// numbers keep their spelling (decimal, hexadecimal floats, a leading '-').
class Lexer {
public:
    Lexer(std::string_view text, std::string displayName);

    const Token& peek() const { return current_; }
    const Token& peekSecond();
    Token next();
    // next() without the copy of the token passed.
    void advance();

    // When the current token starts "tensor<dtype, [dims]>" written on one line
    // with plain decimal or "?" dims, reads the rest straight from the text
    // (types are most of a program's tokens) and moves past it. Otherwise
    // consumes nothing and leaves `dims` empty. Unknown dims are kUnknownDim.
    bool tensorType(std::string_view& dtype, SourcePosition& dtypePosition, std::vector<std::int64_t>& dims);

    // "model.mil:12:5: message"
    [[noreturn]] void fail(SourcePosition position, const std::string& message) const;

private:
    // Writes into `token` in place: a token returned by value and copied
    // straight away costs a store-forwarding stall on every token.
    void scan(Token& token);
    void skipSpace();
    SourcePosition here() const { return {line_, static_cast<int>(offset_ - lineStart_) + 1}; }

    std::string_view text_;
    std::string displayName_;
    std::size_t offset_ = 0;
    std::size_t lineStart_ = 0;
    int line_ = 1;
    Token current_;
    Token second_;
    bool hasSecond_ = false;
};

// The string a string token stands for, escapes resolved.
std::string unescape(std::string_view raw);

// Whether `text` is read as one identifier token.
bool isIdentifier(std::string_view text);

}  // namespace platform::ml::mil
