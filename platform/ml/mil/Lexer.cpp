#include "platform/ml/mil/Lexer.hpp"

#include <array>

namespace platform::ml::mil {

namespace {

// Character classes by table: the lexer looks at every byte of large programs.
enum CharClass : unsigned char { kIdentifierStart = 1, kIdentifierPart = 2, kDigit = 4, kHexDigit = 8, kPunctuation = 16 };

constexpr std::array<unsigned char, 256> makeClasses() {
    std::array<unsigned char, 256> classes{};
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = kIdentifierStart | kIdentifierPart;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kIdentifierStart | kIdentifierPart;
    classes['_'] = kIdentifierStart | kIdentifierPart;
    classes['@'] = kIdentifierPart;
    for (int c = '0'; c <= '9'; ++c) classes[c] = kIdentifierPart | kDigit | kHexDigit;
    for (int c = 'a'; c <= 'f'; ++c) classes[c] |= kHexDigit;
    for (int c = 'A'; c <= 'F'; ++c) classes[c] |= kHexDigit;
    for (char c : std::string_view("()[]{}<>,=;?-")) classes[static_cast<unsigned char>(c)] |= kPunctuation;
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = makeClasses();

bool has(char c, CharClass type) { return (kClasses[static_cast<unsigned char>(c)] & type) != 0; }
bool isIdentifierStart(char c) { return has(c, kIdentifierStart); }
bool isDigit(char c) { return has(c, kDigit); }
bool isHexDigit(char c) { return has(c, kHexDigit); }
bool isIdentifierPart(char c) { return has(c, kIdentifierPart); }

}  // namespace

Lexer::Lexer(std::string_view text, std::string displayName) : text_(text), displayName_(std::move(displayName)) {
    current_ = scan();
}

void Lexer::fail(SourcePosition position, const std::string& message) const {
    throw ProgramError(displayName_ + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) +
                       ": " + message);
}

const Token& Lexer::peekSecond() {
    if (!hasSecond_) {
        second_ = scan();
        hasSecond_ = true;
    }
    return second_;
}

Token Lexer::next() {
    Token token = current_;
    if (hasSecond_) {
        current_ = second_;
        hasSecond_ = false;
    } else {
        current_ = scan();
    }
    return token;
}

void Lexer::skipSpace() {
    while (offset_ < text_.size()) {
        const char c = text_[offset_];
        if (c == '\n') {
            ++offset_;
            ++line_;
            lineStart_ = offset_;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++offset_;
        } else if (c == '/' && offset_ + 1 < text_.size() && text_[offset_ + 1] == '/') {
            while (offset_ < text_.size() && text_[offset_] != '\n') ++offset_;
        } else {
            return;
        }
    }
}

Token Lexer::scan() {
    skipSpace();
    Token token;
    token.position = here();
    const std::size_t start = offset_;
    if (offset_ >= text_.size()) return token;
    const char c = text_[offset_];
    auto peekAt = [&](std::size_t at) { return at < text_.size() ? text_[at] : '\0'; };
    if (isIdentifierStart(c)) {
        while (offset_ < text_.size() && isIdentifierPart(text_[offset_])) ++offset_;
        token.kind = Token::Kind::identifier;
    } else if (c == '"') {
        ++offset_;
        while (offset_ < text_.size() && text_[offset_] != '"') {
            if (text_[offset_] == '\n') fail(token.position, "a string runs past the end of its line");
            offset_ += text_[offset_] == '\\' ? 2 : 1;
        }
        if (offset_ >= text_.size()) fail(token.position, "a string is not closed");
        token.kind = Token::Kind::string;
        token.text = text_.substr(start + 1, offset_ - start - 1);
        ++offset_;
        return token;
    } else if (c == '-' && peekAt(offset_ + 1) == '>') {
        offset_ += 2;
        token.kind = Token::Kind::arrow;
    } else if (isDigit(c) || ((c == '-' || c == '.') && (isDigit(peekAt(offset_ + 1)) || peekAt(offset_ + 1) == '.'))) {
        if (c == '-') ++offset_;
        const bool hex = peekAt(offset_) == '0' && (peekAt(offset_ + 1) == 'x' || peekAt(offset_ + 1) == 'X');
        if (hex) offset_ += 2;
        while (offset_ < text_.size()) {
            const char d = text_[offset_];
            const bool exponent = hex ? (d == 'p' || d == 'P') : (d == 'e' || d == 'E');
            if (exponent) {
                ++offset_;
                if (peekAt(offset_) == '+' || peekAt(offset_) == '-') ++offset_;
            } else if ((hex ? isHexDigit(d) : isDigit(d)) || d == '.') {
                ++offset_;
            } else {
                break;
            }
        }
        token.kind = Token::Kind::number;
    } else if (has(c, kPunctuation)) {
        ++offset_;
        token.kind = Token::Kind::punctuation;
    } else {
        fail(token.position, std::string("unexpected character '") + c + "'");
    }
    token.text = text_.substr(start, offset_ - start);
    return token;
}

std::string unescape(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t index = 0; index < raw.size(); ++index) {
        if (raw[index] == '\\' && index + 1 < raw.size()) {
            const char escaped = raw[++index];
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        } else {
            text += raw[index];
        }
    }
    return text;
}

}  // namespace platform::ml::mil
