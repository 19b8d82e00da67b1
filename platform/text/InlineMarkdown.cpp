#include "platform/text/InlineMarkdown.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>

namespace platform::text {

namespace {

// Deeper nesting of parentheses in a link destination is not a link: it keeps a scan short.
constexpr int maximumParenthesisDepth = 32;

bool isPunctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isSpecial(char c) { return c == '\\' || c == '`' || c == '*' || c == '_' || c == '!' || c == '[' || c == ']'; }

enum class Mark { emphasis, strong };
enum class Kind { text, bracket, delimiter, code, linkOpen, linkClose, hidden };

struct Piece {
    Kind kind = Kind::text;
    std::string text;  // literal text, the bracket or delimiter characters, or the code
    int count = 0;     // delimiter characters not used as emphasis
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
    std::vector<Mark> opens;   // innermost first
    std::vector<Mark> closes;  // innermost first
    int previous = -1;         // neighbours in the delimiter list
    int next = -1;
};

Piece makePiece(Kind kind, std::string text = {}) {
    Piece piece;
    piece.kind = kind;
    piece.text = std::move(text);
    return piece;
}

struct Bracket {
    int piece;
    int bottom;  // the last delimiter when the bracket opened
    bool isImage;
    std::size_t linksBefore;
};

struct LinkTail {
    std::string destination;
    std::size_t end;
};

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) { indexBacktickRuns(); }

    std::vector<InlineRun> parse() {
        std::size_t i = 0;
        while (i < text_.size()) i = step(i);
        processEmphasis(-1);
        return render();
    }

private:
    std::size_t step(std::size_t i) {
        const char c = text_[i];
        if (c == '\\') {
            if (i + 1 < text_.size() && isPunctuation(text_[i + 1])) {
                appendText(text_.substr(i + 1, 1));
                return i + 2;
            }
            appendText("\\");
            return i + 1;
        }
        if (c == '`') return codeSpan(i);
        if (c == '*' || c == '_') return delimiterRun(i);
        if (c == '[' || (c == '!' && i + 1 < text_.size() && text_[i + 1] == '[')) {
            const bool isImage = c == '!';
            pieces_.push_back(makePiece(Kind::bracket, isImage ? "![" : "["));
            brackets_.push_back(Bracket{static_cast<int>(pieces_.size()) - 1, tail_, isImage, linksFormed_});
            return i + (isImage ? 2 : 1);
        }
        if (c == ']') return closeBracket(i);
        std::size_t end = i + 1;
        while (end < text_.size() && !isSpecial(text_[end])) ++end;
        appendText(text_.substr(i, end - i));
        return end;
    }

    void appendText(std::string_view text) {
        if (!pieces_.empty() && pieces_.back().kind == Kind::text) {
            pieces_.back().text.append(text);
        } else {
            pieces_.push_back(makePiece(Kind::text, std::string(text)));
        }
    }

    std::size_t runLength(std::size_t i) const {
        std::size_t end = i;
        while (end < text_.size() && text_[end] == text_[i]) ++end;
        return end - i;
    }

    void indexBacktickRuns() {
        for (std::size_t i = 0; i < text_.size();) {
            if (text_[i] != '`') {
                ++i;
                continue;
            }
            const std::size_t length = runLength(i);
            backtickRuns_[length].push_back(i);
            i += length;
        }
    }

    // A run of backticks opens a code span up to the next run of the same length.
    std::size_t codeSpan(std::size_t i) {
        const std::size_t length = runLength(i);
        auto& runs = backtickRuns_[length];
        auto& cursor = backtickCursors_[length];
        while (cursor < runs.size() && runs[cursor] < i + length) ++cursor;
        if (cursor == runs.size()) {
            appendText(text_.substr(i, length));
            return i + length;
        }
        const std::size_t close = runs[cursor];
        std::string code(text_.substr(i + length, close - i - length));
        const bool padded = code.size() >= 2 && code.front() == ' ' && code.back() == ' ';
        if (padded && code.find_first_not_of(' ') != std::string::npos) code = code.substr(1, code.size() - 2);
        pieces_.push_back(makePiece(Kind::code, std::move(code)));
        return close + length;
    }

    std::size_t delimiterRun(std::size_t i) {
        const std::size_t length = runLength(i);
        const char c = text_[i];
        const char before = i > 0 ? text_[i - 1] : ' ';
        const char after = i + length < text_.size() ? text_[i + length] : ' ';
        const bool leftFlanking =
            !isWhiteSpace(after) && (!isPunctuation(after) || isWhiteSpace(before) || isPunctuation(before));
        const bool rightFlanking =
            !isWhiteSpace(before) && (!isPunctuation(before) || isWhiteSpace(after) || isPunctuation(after));
        Piece piece = makePiece(Kind::delimiter, std::string(length, c));
        piece.count = piece.original = static_cast<int>(length);
        if (c == '*') {
            piece.canOpen = leftFlanking;
            piece.canClose = rightFlanking;
        } else {
            piece.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            piece.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        piece.previous = tail_;
        pieces_.push_back(std::move(piece));
        const int index = static_cast<int>(pieces_.size()) - 1;
        if (tail_ >= 0) {
            pieces_[tail_].next = index;
        } else {
            head_ = index;
        }
        tail_ = index;
        return i + length;
    }

    std::size_t closeBracket(std::size_t i) {
        if (brackets_.empty()) {
            appendText("]");
            return i + 1;
        }
        const Bracket bracket = brackets_.back();
        brackets_.pop_back();
        // Links never nest: a link closed since this bracket opened makes it plain text.
        const bool active = bracket.isImage || bracket.linksBefore == linksFormed_;
        const auto tail = active ? linkTail(i + 1) : std::nullopt;
        if (!tail) {
            appendText("]");
            return i + 1;
        }
        Piece& opening = pieces_[bracket.piece];
        opening.kind = bracket.isImage ? Kind::hidden : Kind::linkOpen;
        opening.text = bracket.isImage ? std::string() : tail->destination;
        pieces_.push_back(makePiece(bracket.isImage ? Kind::hidden : Kind::linkClose));
        processEmphasis(bracket.bottom);
        while (tail_ > bracket.bottom) unlink(tail_);
        if (!bracket.isImage) ++linksFormed_;
        return tail->end;
    }

    std::size_t skipWhiteSpace(std::size_t i) const {
        while (i < text_.size() && isWhiteSpace(text_[i])) ++i;
        return i;
    }

    static std::string unescaped(std::string_view text) {
        std::string result;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && isPunctuation(text[i + 1])) ++i;
            result.push_back(text[i]);
        }
        return result;
    }

    // "(destination "title")" after a closing bracket.
    std::optional<LinkTail> linkTail(std::size_t i) const {
        if (i >= text_.size() || text_[i] != '(') return std::nullopt;
        std::size_t at = skipWhiteSpace(i + 1);
        std::string destination;
        if (at < text_.size() && text_[at] == '<') {
            const std::size_t close = text_.find_first_of("<>\n", at + 1);
            if (close == std::string_view::npos || text_[close] != '>') return std::nullopt;
            destination = unescaped(text_.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            const std::size_t start = at;
            int depth = 0;
            for (; at < text_.size(); ++at) {
                const char c = text_[at];
                if (c == '\\' && at + 1 < text_.size() && isPunctuation(text_[at + 1])) {
                    ++at;
                } else if (c == '(') {
                    if (++depth > maximumParenthesisDepth) return std::nullopt;
                } else if (c == ')') {
                    if (depth == 0) break;
                    --depth;
                } else if (static_cast<unsigned char>(c) <= ' ') {
                    break;
                }
            }
            if (depth != 0) return std::nullopt;
            destination = unescaped(text_.substr(start, at - start));
        }
        const std::size_t afterDestination = at;
        at = skipWhiteSpace(at);
        if (at > afterDestination && at < text_.size() && (text_[at] == '"' || text_[at] == '\'' || text_[at] == '(')) {
            const char close = text_[at] == '(' ? ')' : text_[at];
            for (++at; at < text_.size() && text_[at] != close; ++at) {
                if (text_[at] == '\\') ++at;
            }
            if (at >= text_.size()) return std::nullopt;
            at = skipWhiteSpace(at + 1);
        }
        if (at >= text_.size() || text_[at] != ')') return std::nullopt;
        return LinkTail{std::move(destination), at + 1};
    }

    void unlink(int index) {
        Piece& piece = pieces_[index];
        if (piece.previous >= 0) {
            pieces_[piece.previous].next = piece.next;
        } else {
            head_ = piece.next;
        }
        if (piece.next >= 0) {
            pieces_[piece.next].previous = piece.previous;
        } else {
            tail_ = piece.previous;
        }
        piece.previous = piece.next = -1;
    }

    static bool breaksRuleOfThree(const Piece& opener, const Piece& closer) {
        return (opener.canClose || closer.canOpen) && (opener.original + closer.original) % 3 == 0 &&
               !(opener.original % 3 == 0 && closer.original % 3 == 0);
    }

    // Pairs the delimiters above `bottom`; each search for an opener starts no lower than
    // where the last failed search of its kind ended, which keeps the pass linear.
    void processEmphasis(int bottom) {
        std::array<int, 12> openersBottom;
        openersBottom.fill(bottom);
        int closer = bottom < 0 ? head_ : pieces_[bottom].next;
        while (closer >= 0) {
            Piece& c = pieces_[closer];
            if (!c.canClose) {
                closer = c.next;
                continue;
            }
            const std::size_t slot = (c.text[0] == '_' ? 6 : 0) + (c.canOpen ? 3 : 0) + c.original % 3;
            const int limit = std::max(bottom, openersBottom[slot]);
            int opener = c.previous;
            while (opener > limit) {
                const Piece& o = pieces_[opener];
                if (o.text[0] == c.text[0] && o.canOpen && !breaksRuleOfThree(o, c)) break;
                opener = o.previous;
            }
            if (opener > limit) {
                closer = pair(opener, closer);
            } else {
                openersBottom[slot] = c.previous;
                const int next = c.next;
                if (!c.canOpen) unlink(closer);
                closer = next;
            }
        }
    }

    // Uses one or two characters of each; answers the closer to look at next.
    int pair(int opener, int closer) {
        Piece& o = pieces_[opener];
        Piece& c = pieces_[closer];
        const int used = o.count >= 2 && c.count >= 2 ? 2 : 1;
        const Mark mark = used == 2 ? Mark::strong : Mark::emphasis;
        o.count -= used;
        c.count -= used;
        o.opens.push_back(mark);
        c.closes.push_back(mark);
        while (o.next != closer) unlink(o.next);
        if (o.count == 0) unlink(opener);
        if (c.count > 0) return closer;
        const int next = c.next;
        unlink(closer);
        return next;
    }

    std::vector<InlineRun> render() const {
        std::vector<InlineRun> runs;
        int emphasis = 0;
        int strong = 0;
        std::optional<std::string> link;
        const auto emit = [&](std::string_view text, bool code) {
            if (text.empty()) return;
            if (!runs.empty()) {
                InlineRun& last = runs.back();
                if (last.emphasis == (emphasis > 0) && last.strong == (strong > 0) && last.code == code &&
                    last.link == link) {
                    last.text += text;
                    return;
                }
            }
            runs.push_back(InlineRun{std::string(text), emphasis > 0, strong > 0, code, link});
        };
        const auto apply = [&](Mark mark, int change) { (mark == Mark::strong ? strong : emphasis) += change; };
        for (const Piece& piece : pieces_) {
            switch (piece.kind) {
                case Kind::text:
                case Kind::bracket:
                    emit(piece.text, false);
                    break;
                case Kind::code:
                    emit(piece.text, true);
                    break;
                case Kind::delimiter:
                    for (const Mark mark : piece.closes) apply(mark, -1);
                    emit(std::string_view(piece.text).substr(0, static_cast<std::size_t>(piece.count)), false);
                    for (auto mark = piece.opens.rbegin(); mark != piece.opens.rend(); ++mark) apply(*mark, 1);
                    break;
                case Kind::linkOpen:
                    link = piece.text;
                    break;
                case Kind::linkClose:
                    link.reset();
                    break;
                case Kind::hidden:
                    break;
            }
        }
        return runs;
    }

    std::string_view text_;
    std::vector<Piece> pieces_;
    std::vector<Bracket> brackets_;
    std::size_t linksFormed_ = 0;
    int head_ = -1;
    int tail_ = -1;
    std::unordered_map<std::size_t, std::vector<std::size_t>> backtickRuns_;
    std::unordered_map<std::size_t, std::size_t> backtickCursors_;
};

}  // namespace

std::vector<InlineRun> InlineMarkdown::runs(std::string_view text) {
    if (!UnicodeText::isValidUtf8(text)) throw std::invalid_argument("the text is not UTF-8");
    return Parser(text).parse();
}

}  // namespace platform::text
