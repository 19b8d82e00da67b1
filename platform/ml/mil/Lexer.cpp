/*
 * Splits program text into tokens for the parser, with up to one token of lookahead. current_
 * always holds the next token and is scanned as soon as the lexer is built. peekSecond scans one
 * more token into second_, and advance moves it into current_ instead of scanning again.
 * tensorType is a shortcut that reads a whole tensor type straight from the text and consumes it
 * only when it matches. Errors throw ProgramError carrying the display name, line and column.
 */
#include "platform/ml/mil/Lexer.hpp"

#include <array>
#include <charconv>

namespace platform::ml::mil {

namespace {

// Character classes by table: the lexer looks at every byte of large programs.
enum CharClass : unsigned char { kIdentifierStart = 1, kIdentifierPart = 2, kDigit = 4, kHexDigit = 8, kPunctuation = 16 };

// '@' may appear inside an identifier but cannot start one; digits are identifier parts and hex
// digits, and a-f and A-F gain the hex bit on top of their letter bits.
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
    scan(current_);
}

void Lexer::fail(SourcePosition position, const std::string& message) const {
    throw ProgramError(displayName_ + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) +
                       ": " + message);
}

// The lookahead token is scanned once and cached until advance consumes it.
const Token& Lexer::peekSecond() {
    if (!hasSecond_) {
        scan(second_);
        hasSecond_ = true;
    }
    return second_;
}

Token Lexer::next() {
    Token token = current_;
    advance();
    return token;
}

void Lexer::advance() {
    if (hasSecond_) {
        current_ = second_;
        hasSecond_ = false;
    } else {
        scan(current_);
    }
}

// Both scanners work on locals: through the members, every character read
// would reload the text's bounds (a char may alias anything).
void Lexer::skipSpace() {
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = offset_;
    while (at < size) {
        const char c = data[at];
        // Each newline advances line_ and moves lineStart_, from which columns are counted; a //
        // comment is skipped up to its newline but not past it, so that newline is counted on the
        // next pass.
        if (c == '\n') {
            ++at;
            ++line_;
            lineStart_ = at;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++at;
        } else if (c == '/' && at + 1 < size && data[at + 1] == '/') {
            while (at < size && data[at] != '\n') ++at;
        } else {
            break;
        }
    }
    offset_ = at;
}

void Lexer::scan(Token& token) {
    skipSpace();
    // The token starts as end-of-text at the position after the whitespace; that is what is
    // returned when no text is left.
    token.kind = Token::Kind::end;
    token.text = {};
    token.position = here();
    const char* data = text_.data();
    const std::size_t size = text_.size();
    const std::size_t start = offset_;
    std::size_t at = start;
    if (at >= size) return;
    const char c = data[at];
    auto peekAt = [&](std::size_t index) { return index < size ? data[index] : '\0'; };
    if (isIdentifierStart(c)) {
        while (at < size && isIdentifierPart(data[at])) ++at;
        token.kind = Token::Kind::identifier;
    } else if (c == '"') {
        ++at;
        // A backslash skips the character after it, so an escaped quote does not close the string;
        // the token text excludes the quotes and keeps escapes raw for unescape.
        while (at < size && data[at] != '"') {
            if (data[at] == '\n') fail(token.position, "a string runs past the end of its line");
            at += data[at] == '\\' ? 2 : 1;
        }
        if (at >= size) fail(token.position, "a string is not closed");
        token.kind = Token::Kind::string;
        token.text = text_.substr(start + 1, at - start - 1);
        offset_ = at + 1;
        return;
    } else if (c == '-' && peekAt(at + 1) == '>') {
        at += 2;
        token.kind = Token::Kind::arrow;
    } else if (isDigit(c) || ((c == '-' || c == '.') && (isDigit(peekAt(at + 1)) || peekAt(at + 1) == '.'))) {
        if (c == '-') ++at;
        const bool hex = peekAt(at) == '0' && (peekAt(at + 1) == 'x' || peekAt(at + 1) == 'X');
        if (hex) at += 2;
        while (at < size) {
            const char d = data[at];
            const bool exponent = hex ? (d == 'p' || d == 'P') : (d == 'e' || d == 'E');
            if (exponent) {
                ++at;
                if (peekAt(at) == '+' || peekAt(at) == '-') ++at;
            } else if ((hex ? isHexDigit(d) : isDigit(d)) || d == '.') {
                ++at;
            } else {
                break;
            }
        }
        token.kind = Token::Kind::number;
    } else if (has(c, kPunctuation)) {
        ++at;
        token.kind = Token::Kind::punctuation;
    } else {
        fail(token.position, std::string("unexpected character '") + c + "'");
    }
    offset_ = at;
    token.text = text_.substr(start, at - start);
}

bool Lexer::tensorType(std::string_view& dtype, SourcePosition& dtypePosition, std::vector<std::int64_t>& dims) {
    // Reads "tensor<dtype, [d0, ?, ...]>" straight from the text when the dimensions are plain
    // digits or '?'; otherwise it returns false, leaving the lexer untouched so the caller parses
    // the tokens.
    if (current_.kind != Token::Kind::identifier || current_.text != "tensor") return false;
    // A statement peeks past its first token, so the '<' may be scanned already.
    const bool openScanned = hasSecond_;
    if (openScanned && (second_.kind != Token::Kind::punctuation || second_.text != "<")) return false;
    const char* data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = offset_;
    // Skips only spaces and tabs, so a type split across lines is left to the token path.
    auto take = [&](char c) {
        while (at < size && (data[at] == ' ' || data[at] == '\t')) ++at;
        if (at >= size || data[at] != c) return false;
        ++at;
        return true;
    };
    // Dimensions are appended to dims; a refusal after any have been added clears the whole
    // vector.
    auto refuse = [&] {
        dims.clear();
        return false;
    };
    if (!openScanned && !take('<')) return false;
    while (at < size && (data[at] == ' ' || data[at] == '\t')) ++at;
    const std::size_t start = at;
    if (at >= size || !isIdentifierStart(data[at])) return false;
    while (at < size && isIdentifierPart(data[at])) ++at;
    const std::size_t end = at;
    if (!take(',') || !take('[')) return false;
    // An empty "[]" yields no dimensions.
    if (!take(']')) {
        do {
            if (take('?')) {
                dims.push_back(kUnknownDim);
                continue;
            }
            const std::size_t digits = at;
            while (at < size && isDigit(data[at])) ++at;
            // Other number spellings ("1e3", "0x10", "1.0", "-1") are left to the tokens and their errors.
            if (at == digits || (at < size && (isIdentifierPart(data[at]) || data[at] == '.'))) return refuse();
            std::int64_t value = 0;
            // A value too large for int64 makes from_chars fail, and the type is refused.
            if (std::from_chars(data + digits, data + at, value).ec != std::errc()) return refuse();
            dims.push_back(value);
        } while (take(','));
        if (!take(']')) return refuse();
    }
    if (!take('>')) return refuse();
    dtype = text_.substr(start, end - start);
    // No newline is crossed after the '<', so line_ still holds the dtype's line, and its
    // one-based column counts from lineStart_.
    dtypePosition = {line_, static_cast<int>(start - lineStart_) + 1};
    // State changes only here: offset_ moves past '>', the cached lookahead is dropped, and
    // current_ becomes the token after the type.
    offset_ = at;
    hasSecond_ = false;
    scan(current_);
    return true;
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

bool isIdentifier(std::string_view text) {
    // Uses the same rule as the scanner: an identifier start followed only by identifier parts.
    if (text.empty() || !isIdentifierStart(text.front())) return false;
    for (char c : text) {
        if (!isIdentifierPart(c)) return false;
    }
    return true;
}

}  // namespace platform::ml::mil
