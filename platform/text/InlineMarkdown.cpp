/*
 * Turns a line of inline Markdown into styled runs in three passes over a `Parser`'s shared
 * buffers. The first pass (`step`) walks the source once and records its syntax as `Piece`s in
 * source order. Delimiter pieces are also threaded into a doubly linked list (`previous`/`next`,
 * `head_`/`tail_`), and brackets wait on `brackets_` until a `]` resolves them. `processEmphasis`
 * then pairs delimiters on that list, first inside each link as it closes and last over the whole
 * text. `render` walks every piece, including unlinked ones, and hands the text between and inside
 * pieces to a `RunWriter`, which merges stretches of equal style.
 */
#include "platform/text/InlineMarkdown.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace platform::text {

namespace {

// Deeper nesting of parentheses in a link destination is not a link: it keeps a scan short.
constexpr int maximumParenthesisDepth = 32;

// A parser keeps no more than this of a long text's buffers for the next one.
constexpr std::size_t maximumRetainedBytes = 4 << 20;

// ASCII punctuation only; bytes of multi-byte UTF-8 sequences are 0x80 or above, so they count as
// neither punctuation nor white space in the flanking tests.
bool isPunctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The characters at which the plain-text scan in `step` must stop. `!` stops it even when no `[`
// follows; `step` then treats the `!` itself as plain text.
bool isSpecial(char c) { return c == '\\' || c == '`' || c == '*' || c == '_' || c == '!' || c == '[' || c == ']'; }

// `bracket` is a `[` or `![` that formed no link and shows as typed. `hidden` covers image
// brackets and any link tail; neither emits text.
enum class Kind : std::uint8_t { escape, bracket, delimiter, code, linkOpen, linkClose, hidden };

// The syntax in the source, in the source's order; the text between two pieces is plain text.
// Kept small: a long text has a piece every few characters.
struct Piece {
    // Indices into `text_`, end exclusive.
    std::size_t begin = 0;
    std::size_t end = 0;
    // A delimiter's characters not used as emphasis, a code span's backticks on each side, a
    // link opening's index in the destinations.
    int count = 0;
    // Indices into `pieces_`, or -1 at either end of the list. Pieces are appended in source
    // order, so comparing two indices compares source positions.
    int previous = -1;  // neighbours in the delimiter list
    int next = -1;
    // How many emphasis or strong levels start after this delimiter or end before it; `render`
    // adds and subtracts these counts.
    int opensEmphasis = 0;
    int opensStrong = 0;
    int closesEmphasis = 0;
    int closesStrong = 0;
    Kind kind = Kind::escape;
    bool canOpen = false;
    bool canClose = false;

    // The run's full length, unaffected by `pair` using up `count`. The rule of three and the
    // opener slots need it.
    int original() const { return static_cast<int>(end - begin); }
};

// `piece` is the index of the `[` or `![` piece. Because `bottom` is the list tail when the
// bracket opened, pairing inside the link reaches only later delimiters.
struct Bracket {
    int piece;
    int bottom;       // the last delimiter when the bracket opened
    int linksBefore;  // links formed before it
    bool isImage;
};

struct LinkTail {
    std::string destination;
    // Just past the closing `)`.
    std::size_t end;
};

struct RunStyle {
    bool emphasis;
    bool strong;
    bool code;
    // Points into the parser's `destinations_`. `RunWriter::add` compares this pointer, while
    // `sameAs` compares the string itself.
    const std::string* link;

    bool sameAs(const InlineRun& run) const {
        return run.emphasis == emphasis && run.strong == strong && run.code == code &&
               (link ? run.link == *link : !run.link);
    }
};

// Gathers styled stretches of the source into runs. A stretch that goes on where the last one
// ended, in the same style, only extends it: the text is copied once per run.
class RunWriter {
public:
    explicit RunWriter(std::string_view text) : text_(text) {}

    // Extends the pending stretch only when it is contiguous and has the same style, with the same
    // link pointer. For example, [0,1) then [1,3) in one style become the single pending stretch
    // [0,3).
    void add(std::size_t begin, std::size_t end, RunStyle style) {
        if (begin == end) return;
        const bool continues = pendingBegin_ != pendingEnd_ && begin == pendingEnd_ &&
                               style.emphasis == pending_.emphasis && style.strong == pending_.strong &&
                               style.code == pending_.code && style.link == pending_.link;
        if (continues) {
            pendingEnd_ = end;
            return;
        }
        flush();
        pendingBegin_ = begin;
        pendingEnd_ = end;
        pending_ = style;
    }

    std::vector<InlineRun> finish() {
        flush();
        return std::move(runs_);
    }

private:
    // A stretch that is not contiguous but has the last run's style is appended to that run, which
    // keeps neighbouring runs in different styles. Example "a\*b": the pending "a" [0,1) is
    // flushed when the escape emits [2,3); that stretch absorbs [3,4), and the flushed "*b" is
    // appended to "a", giving one run "a*b".
    void flush() {
        if (pendingBegin_ == pendingEnd_) return;
        const std::string_view text = text_.substr(pendingBegin_, pendingEnd_ - pendingBegin_);
        // Equal begin and end mean nothing is pending, so a second flush does nothing.
        pendingBegin_ = pendingEnd_ = 0;
        if (!runs_.empty() && pending_.sameAs(runs_.back())) {
            runs_.back().text += text;
            return;
        }
        runs_.push_back(InlineRun{std::string(text), pending_.emphasis, pending_.strong, pending_.code,
                                  pending_.link ? std::optional(*pending_.link) : std::nullopt});
    }

    std::string_view text_;
    std::vector<InlineRun> runs_;
    std::size_t pendingBegin_ = 0;
    std::size_t pendingEnd_ = 0;
    RunStyle pending_{};
};

// Made once per thread and kept: a parse reuses the buffers of the last one, so notes read one
// after another touch no fresh memory.
class Parser {
public:
    // The order is required. `start` resets state and indexes the backticks before the scan, and
    // emphasis still open after the scan is paired only once every delimiter is known. `render`
    // reads the final piece counts.
    std::vector<InlineRun> parse(std::string_view text) {
        start(text);
        std::size_t i = 0;
        while (i < text_.size()) i = step(i);
        processEmphasis(-1);
        auto runs = render();
        // Assigning a fresh parser drops every oversized buffer; smaller ones keep their capacity
        // for the next text.
        if (retainedBytes() > maximumRetainedBytes) *this = Parser();
        return runs;
    }

private:
    // Returns where the next step begins, always past `i`. A backslash before anything but ASCII
    // punctuation is plain text, and plain text adds no piece: `render` emits the gap between
    // pieces.
    std::size_t step(std::size_t i) {
        const char c = text_[i];
        if (c == '\\') {
            if (i + 1 < text_.size() && isPunctuation(text_[i + 1])) {
                add(Kind::escape, i, i + 2);
                return i + 2;
            }
            return i + 1;
        }
        if (c == '`') return codeSpan(i);
        if (c == '*' || c == '_') return delimiterRun(i);
        if (c == '[' || (c == '!' && i + 1 < text_.size() && text_[i + 1] == '[')) {
            const bool isImage = c == '!';
            const std::size_t end = i + (isImage ? 2 : 1);
            add(Kind::bracket, i, end);
            // The bracket's piece is the one just added.
            brackets_.push_back(Bracket{static_cast<int>(pieces_.size()) - 1, tail_, linksFormed_, isImage});
            return end;
        }
        if (c == ']') return closeBracket(i);
        std::size_t end = i + 1;
        while (end < text_.size() && !isSpecial(text_[end])) ++end;
        return end;
    }

    // Written in place: a piece made aside and copied in stalls on its own narrow writes.
    Piece& add(Kind kind, std::size_t begin, std::size_t end) {
        // `emplace_back` may reallocate, so a returned reference is valid only until the next
        // `add`.
        Piece& piece = pieces_.emplace_back();
        piece.kind = kind;
        piece.begin = begin;
        piece.end = end;
        return piece;
    }

    // The number of copies of `text_[i]` starting at `i`, at least 1 when `i` is inside the text.
    std::size_t runLength(std::size_t i) const {
        std::size_t end = i;
        while (end < text_.size() && text_[end] == text_[i]) ++end;
        return end - i;
    }

    // Clearing keeps capacity, which is what lets one thread's parses reuse memory.
    void start(std::string_view text) {
        text_ = text;
        pieces_.clear();
        brackets_.clear();
        destinations_.clear();
        linksFormed_ = 0;
        head_ = tail_ = -1;
        indexBacktickRuns();
    }

    std::size_t retainedBytes() const {
        return pieces_.capacity() * sizeof(Piece) + brackets_.capacity() * sizeof(Bracket) +
               destinations_.capacity() * sizeof(std::string) +
               (backtickRuns_.capacity() + runsOfLength_.capacity() + backtickCursors_.capacity()) *
                   sizeof(std::size_t);
    }

    // The starts of the runs of backticks grouped by length, in the text's order within a length.
    void indexBacktickRuns() {
        // A counting sort. The first pass counts runs of length L in slot L+1, and the prefix sum
        // makes [runsOfLength_[L], runsOfLength_[L+1]) the range of length L in `backtickRuns_`.
        // For "`a``b`": runs of length 1 at 0 and 5, and of length 2 at 2. Counts [0,0,2,1] sum to
        // [0,0,2,3], and the fill gives `backtickRuns_` = [0,5,2].
        runsOfLength_.clear();
        for (std::size_t i = text_.find('`'); i != std::string_view::npos; i = text_.find('`', i)) {
            const std::size_t length = runLength(i);
            if (length + 2 > runsOfLength_.size()) runsOfLength_.resize(length + 2);
            ++runsOfLength_[length + 1];
            i += length;
        }
        if (runsOfLength_.empty()) return;
        std::partial_sum(runsOfLength_.begin(), runsOfLength_.end(), runsOfLength_.begin());
        backtickCursors_.assign(runsOfLength_.begin(), runsOfLength_.end() - 1);
        backtickRuns_.resize(runsOfLength_.back());
        for (std::size_t i = text_.find('`'); i != std::string_view::npos; i = text_.find('`', i)) {
            const std::size_t length = runLength(i);
            backtickRuns_[backtickCursors_[length]++] = i;
            i += length;
        }
        // The fill moved the cursors, so they are reset to each length's first run before
        // `codeSpan` uses them.
        backtickCursors_.assign(runsOfLength_.begin(), runsOfLength_.end() - 1);
    }

    // A run of backticks opens a code span up to the next run of the same length.
    std::size_t codeSpan(std::size_t i) {
        // A cursor only moves forward during a parse, so all code spans together read each
        // backtick run at most once per length. The skipped runs are the one at `i` and any
        // already passed or consumed.
        const std::size_t length = runLength(i);
        std::size_t& cursor = backtickCursors_[length];
        const std::size_t last = runsOfLength_[length + 1];
        while (cursor < last && backtickRuns_[cursor] < i + length) ++cursor;
        // No later run of this length: the whole run is literal text and is not retried as a
        // shorter run. In "``a`" the "``" is literal, and the lone "`" at 3 is then also literal.
        if (cursor == last) return i + length;
        const std::size_t end = backtickRuns_[cursor] + length;
        add(Kind::code, i, end).count = static_cast<int>(length);
        return end;
    }

    // Between the backticks, less one space each side when both have one and not only spaces.
    std::pair<std::size_t, std::size_t> codeContent(const Piece& piece) const {
        // Example "`` a ``": count 2 leaves " a ", which becomes "a"; "`  `" keeps its spaces.
        const auto length = static_cast<std::size_t>(piece.count);
        std::size_t begin = piece.begin + length;
        std::size_t end = piece.end - length;
        const std::string_view code = text_.substr(begin, end - begin);
        const bool padded = code.size() >= 2 && code.front() == ' ' && code.back() == ' ';
        if (padded && code.find_first_not_of(' ') != std::string_view::npos) {
            ++begin;
            --end;
        }
        return {begin, end};
    }

    // Text before the start and after the end counts as a space. An underscore opens only when not
    // right-flanking or after punctuation, and closes symmetrically. In "snake_case" the `_` is
    // both left- and right-flanking with letters around it, so it can neither open nor close,
    // whereas a `*` there could do both.
    std::size_t delimiterRun(std::size_t i) {
        const std::size_t length = runLength(i);
        const char c = text_[i];
        const char before = i > 0 ? text_[i - 1] : ' ';
        const char after = i + length < text_.size() ? text_[i + length] : ' ';
        const bool leftFlanking =
            !isWhiteSpace(after) && (!isPunctuation(after) || isWhiteSpace(before) || isPunctuation(before));
        const bool rightFlanking =
            !isWhiteSpace(before) && (!isPunctuation(before) || isWhiteSpace(after) || isPunctuation(after));
        Piece& piece = add(Kind::delimiter, i, i + length);
        piece.count = static_cast<int>(length);
        if (c == '*') {
            piece.canOpen = leftFlanking;
            piece.canClose = rightFlanking;
        } else {
            piece.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            piece.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        }
        // Appends the run to the end of the delimiter list.
        piece.previous = tail_;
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
        // A `]` with no open bracket is plain text.
        if (brackets_.empty()) return i + 1;
        // Only the innermost open bracket is tried. It is popped whether or not a link forms; a
        // failed bracket keeps kind `bracket` and shows as typed.
        const Bracket bracket = brackets_.back();
        brackets_.pop_back();
        // Links never nest: a link closed since this bracket opened makes it plain text.
        const bool active = bracket.isImage || bracket.linksBefore == linksFormed_;
        auto tail = active ? linkTail(i + 1) : std::nullopt;
        if (!tail) return i + 1;
        Piece& opening = pieces_[bracket.piece];
        if (bracket.isImage) {
            // An image's `![`, `]` and tail are hidden, so only its alt text shows; its
            // destination is dropped.
            opening.kind = Kind::hidden;
        } else {
            opening.kind = Kind::linkOpen;
            // `count` holds the destination's index, from which `render` takes a pointer. That
            // pointer stays valid because `destinations_` no longer grows during `render`.
            opening.count = static_cast<int>(destinations_.size());
            destinations_.push_back(std::move(tail->destination));
        }
        add(bracket.isImage ? Kind::hidden : Kind::linkClose, i, tail->end);
        // Pairs emphasis inside the link text only. The delimiters left over are then dropped, so
        // emphasis never spans the link's edge.
        processEmphasis(bracket.bottom);
        while (tail_ > bracket.bottom) unlink(tail_);
        // Outer brackets opened before this link now see a different `linksFormed_`, so they
        // become inactive.
        if (!bracket.isImage) ++linksFormed_;
        return tail->end;
    }

    std::size_t skipWhiteSpace(std::size_t i) const {
        while (i < text_.size() && isWhiteSpace(text_[i])) ++i;
        return i;
    }

    // Drops a backslash before ASCII punctuation and keeps any other backslash.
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
        // `i` is just past the `]`. A `<...>` destination may hold neither `<` nor a newline. A
        // bare one ends at a control character, at a space, or at a `)` that balances nothing.
        // Example "(b "t")" yields destination "b"; titles are checked but never returned.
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
            // The text ended with parentheses still open.
            if (depth != 0) return std::nullopt;
            destination = unescaped(text_.substr(start, at - start));
        }
        const std::size_t afterDestination = at;
        at = skipWhiteSpace(at);
        // A title needs white space before it; `at > afterDestination` checks for that.
        if (at > afterDestination && at < text_.size() && (text_[at] == '"' || text_[at] == '\'' || text_[at] == '(')) {
            const char close = text_[at] == '(' ? ')' : text_[at];
            for (++at; at < text_.size() && text_[at] != close; ++at) {
                // A backslash in a title hides the next character, even a closing quote.
                if (text_[at] == '\\') ++at;
            }
            if (at >= text_.size()) return std::nullopt;
            at = skipWhiteSpace(at + 1);
        }
        if (at >= text_.size() || text_[at] != ')') return std::nullopt;
        return LinkTail{std::move(destination), at + 1};
    }

    // Removes the piece from the delimiter list only; it stays in `pieces_` for `render`.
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

    // If either delimiter could both open and close, lengths summing to a multiple of 3 cannot
    // pair unless both are multiples of 3. Example: an opener "*" that only opens and a closer
    // "**" that can also open sum to 3 with 1 not a multiple, so they do not pair.
    static bool breaksRuleOfThree(const Piece& opener, const Piece& closer) {
        const int sum = opener.original() + closer.original();
        return (opener.canClose || closer.canOpen) && sum % 3 == 0 &&
               !(opener.original() % 3 == 0 && closer.original() % 3 == 0);
    }

    char character(const Piece& piece) const { return text_[piece.begin]; }

    // Pairs the delimiters above `bottom`; each search for an opener starts no lower than
    // where the last failed search of its kind ended, which keeps the pass linear.
    void processEmphasis(int bottom) {
        // The twelve slots are indexed by character, by whether the closer can open and by length
        // mod 3. A `__` closer that can open uses slot 6+3+2 = 11.
        std::array<int, 12> openersBottom;
        openersBottom.fill(bottom);
        int closer = bottom < 0 ? head_ : pieces_[bottom].next;
        while (closer >= 0) {
            Piece& c = pieces_[closer];
            if (!c.canClose) {
                closer = c.next;
                continue;
            }
            const std::size_t slot = (character(c) == '_' ? 6 : 0) + (c.canOpen ? 3 : 0) + c.original() % 3;
            const int limit = std::max(bottom, openersBottom[slot]);
            int opener = c.previous;
            while (opener > limit) {
                const Piece& o = pieces_[opener];
                if (character(o) == character(c) && o.canOpen && !breaksRuleOfThree(o, c)) break;
                opener = o.previous;
            }
            if (opener > limit) {
                closer = pair(opener, closer);
            } else {
                // Later closers of this slot need not search below here again. A closer that
                // cannot open is of no further use and leaves the list.
                openersBottom[slot] = c.previous;
                const int next = c.next;
                if (!c.canOpen) unlink(closer);
                closer = next;
            }
        }
    }

    // Uses one or two characters of each; answers the closer to look at next.
    int pair(int opener, int closer) {
        // Strong takes two characters from each side when both have two left. "***a***" pairs
        // strong first (3,3 becomes 1,1), returns the same closer, then pairs emphasis (0,0).
        Piece& o = pieces_[opener];
        Piece& c = pieces_[closer];
        const bool strong = o.count >= 2 && c.count >= 2;
        const int used = strong ? 2 : 1;
        o.count -= used;
        c.count -= used;
        ++(strong ? o.opensStrong : o.opensEmphasis);
        ++(strong ? c.closesStrong : c.closesEmphasis);
        while (o.next != closer) unlink(o.next);
        if (o.count == 0) unlink(opener);
        if (c.count > 0) return closer;
        const int next = c.next;
        unlink(closer);
        return next;
    }

    // Each delimiter first applies its closes, then emits its unused characters as text, then
    // applies its opens. "**a*": the closer uses one of the opener's two, so one "*" is plain,
    // then "a" is emphasised.
    std::vector<InlineRun> render() const {
        RunWriter runs(text_);
        int emphasis = 0;
        int strong = 0;
        const std::string* link = nullptr;
        const auto emit = [&](std::size_t begin, std::size_t end, bool code = false) {
            runs.add(begin, end, RunStyle{emphasis > 0, strong > 0, code, link});
        };
        std::size_t plain = 0;  // where the text since the last piece began
        for (const Piece& piece : pieces_) {
            emit(plain, piece.begin);
            plain = piece.end;
            switch (piece.kind) {
                case Kind::escape:
                    emit(piece.begin + 1, piece.end);
                    break;
                case Kind::bracket:
                    emit(piece.begin, piece.end);
                    break;
                case Kind::code: {
                    const auto [begin, end] = codeContent(piece);
                    emit(begin, end, true);
                    break;
                }
                case Kind::delimiter:
                    emphasis -= piece.closesEmphasis;
                    strong -= piece.closesStrong;
                    emit(piece.begin, piece.begin + static_cast<std::size_t>(piece.count));
                    emphasis += piece.opensEmphasis;
                    strong += piece.opensStrong;
                    break;
                // The `[` itself is not emitted; the following text carries the link until
                // `linkClose`.
                case Kind::linkOpen:
                    link = &destinations_[static_cast<std::size_t>(piece.count)];
                    break;
                case Kind::linkClose:
                    link = nullptr;
                    break;
                case Kind::hidden:
                    break;
            }
        }
        // The text after the last piece.
        emit(plain, text_.size());
        return runs.finish();
    }

    std::string_view text_;
    std::vector<Piece> pieces_;
    std::vector<Bracket> brackets_;
    std::vector<std::string> destinations_;
    int linksFormed_ = 0;
    int head_ = -1;
    int tail_ = -1;
    std::vector<std::size_t> backtickRuns_;
    std::vector<std::size_t> runsOfLength_;  // where each length's runs begin in `backtickRuns_`
    std::vector<std::size_t> backtickCursors_;
};

}  // namespace

std::vector<InlineRun> InlineMarkdown::runs(std::string_view text) {
    // Only valid UTF-8 reaches the parser, which works on ASCII bytes alone.
    if (!UnicodeText::isValidUtf8(text)) throw std::invalid_argument("the text is not UTF-8");
    // One parser per thread, so its buffers are never shared between threads.
    thread_local Parser parser;
    return parser.parse(text);
}

}  // namespace platform::text
