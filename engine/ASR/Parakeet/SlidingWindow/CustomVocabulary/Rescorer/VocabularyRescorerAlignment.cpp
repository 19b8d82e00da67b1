/*
 * Matches transcript words to byte ranges of a base text, working in user-perceived characters
 * (graphemes). `WordAligner` does a depth-first search that places each word, in order, at an
 * exact match, skipping only characters that are neither letters nor numbers between words. It
 * remembers (word, position) states that produced no alignment. Ranges are returned only when
 * exactly one alignment exists. Each range is then trimmed of quotation marks and trailing
 * sentence punctuation, and rejected unless both of its end characters pass
 * `isSafeLexicalBoundary`.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tessaro {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

// "\"", U+201C, U+00AB, U+2039, U+300C, U+300E
constexpr std::array<std::string_view, 6> leadingQuotationWrappers = {
    "\"", "\xE2\x80\x9C", "\xC2\xAB", "\xE2\x80\xB9", "\xE3\x80\x8C", "\xE3\x80\x8E"};
// "\"", U+201D, U+00BB, U+203A, U+300D, U+300F
constexpr std::array<std::string_view, 6> trailingQuotationWrappers = {
    "\"", "\xE2\x80\x9D", "\xC2\xBB", "\xE2\x80\xBA", "\xE3\x80\x8D", "\xE3\x80\x8F"};
// ".", ",", ";", U+2026, U+3002, U+3001, U+FF1B
constexpr std::array<std::string_view, 7> trailingSentencePunctuation = {
    ".", ",", ";", "\xE2\x80\xA6", "\xE3\x80\x82", "\xE3\x80\x81", "\xEF\xBC\x9B"};
// "#.@%&*/\\_-`'", U+2019, "^"
constexpr std::array<std::string_view, 14> technicalPunctuation = {
    "#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\xE2\x80\x99", "^"};

// Compares whole grapheme strings, so a quotation mark carrying a combining mark does not match
// the bare mark in the table.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view character) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

// At most four bytes are decoded, the longest a single UTF-8 scalar can be. Empty input gives
// U+0000.
char32_t firstScalar(std::string_view character) {
    const auto scalars = UnicodeText::scalars(character.substr(0, std::min<std::size_t>(character.size(), 4)));
    return scalars.empty() ? U'\0' : scalars.front();
}

// The whole grapheme is judged by its first scalar only.
bool isLetterOrNumber(std::string_view character) {
    const char32_t scalar = firstScalar(character);
    return UnicodeText::isAlphabetic(scalar) || UnicodeScalar::hasNumericType(scalar);
}

// The text split into user-perceived characters, addressed by character index.
class Characters {
public:
    // `boundaries_` holds the byte offset where each character starts, plus the text's end, so
    // `count()` is one less than its size. `indexOfByte_` maps every byte offset to its character
    // index, or -1 when the offset falls inside a character. For example, "aé" with a two-byte é
    // gives boundaries {0,1,3} and indexOfByte {0,1,-1,2}.
    explicit Characters(std::string_view text)
        : text_(text), boundaries_(UnicodeText::graphemeBoundaries(text)), indexOfByte_(text.size() + 1, -1) {
        for (std::size_t i = 0; i < boundaries_.size(); ++i) indexOfByte_[boundaries_[i]] = static_cast<long>(i);
    }

    std::size_t count() const { return boundaries_.size() - 1; }
    std::size_t byteOffset(std::size_t index) const { return boundaries_[index]; }
    std::string_view at(std::size_t index) const {
        return text_.substr(boundaries_[index], boundaries_[index + 1] - boundaries_[index]);
    }
    // The character index at a byte offset, when that offset is a boundary.
    std::optional<std::size_t> indexAt(std::int64_t byte) const {
        if (byte < 0 || byte >= static_cast<std::int64_t>(indexOfByte_.size())) return std::nullopt;
        const long index = indexOfByte_[static_cast<std::size_t>(byte)];
        if (index < 0) return std::nullopt;
        return static_cast<std::size_t>(index);
    }

private:
    std::string_view text_;
    std::vector<std::size_t> boundaries_;
    std::vector<long> indexOfByte_;
};

// Works on half-open character indices. Leading quotation wrappers are stripped first, then
// trailing wrappers and punctuation in any mix, so `"Hello,"` becomes Hello. A range made only of
// such characters gives nothing.
std::optional<Utf8Range> lexicalRange(const Characters& characters, std::size_t start, std::size_t end) {
    if (start >= end) return std::nullopt;
    while (start < end && contains(leadingQuotationWrappers, characters.at(start))) ++start;
    if (start == end) return std::nullopt;
    while (true) {
        const auto last = characters.at(end - 1);
        if (!contains(trailingQuotationWrappers, last) && !contains(trailingSentencePunctuation, last)) break;
        // Stops before removing the last remaining character; a lone trailing mark makes the whole
        // range empty.
        if (start >= end - 1) return std::nullopt;
        --end;
    }
    if (!VocabularyRescorer::isSafeLexicalBoundary(characters.at(start)) ||
        !VocabularyRescorer::isSafeLexicalBoundary(characters.at(end - 1))) {
        return std::nullopt;
    }
    return Utf8Range{static_cast<std::int64_t>(characters.byteOffset(start)),
                     static_cast<std::int64_t>(characters.byteOffset(end))};
}

// Depth-first placement of the words with a memo of states that led nowhere.
class WordAligner {
public:
    // `nextLetterOrNumber_[i]` is the first letter-or-number character at or after `i`, or `count`
    // when there is none. It is filled from right to left.
    WordAligner(std::string_view text, const std::vector<std::string>& words)
        : text_(text), words_(words), characters_(text), nextLetterOrNumber_(characters_.count() + 1) {
        const std::size_t count = characters_.count();
        nextLetterOrNumber_[count] = count;
        for (std::size_t i = count; i-- > 0;) {
            nextLetterOrNumber_[i] = isLetterOrNumber(characters_.at(i)) ? i : nextLetterOrNumber_[i + 1];
        }
    }

    // Every entry stays empty unless the search finds exactly one alignment, so ambiguous or
    // impossible fits yield no ranges.
    std::vector<std::optional<Utf8Range>> align() {
        std::vector<std::optional<Utf8Range>> result(words_.size());
        if (search() != 1) return result;
        for (std::size_t i = 0; i < firstAlignment_.size(); ++i) {
            result[i] = lexicalRange(characters_, firstAlignment_[i].first, firstAlignment_[i].second);
        }
        return result;
    }

private:
    // `cursor` is where the previous word ended, and `limit` is the first letter or number at or
    // after it. The next word may start anywhere in [cursor, limit], so only non-letter,
    // non-number characters are ever skipped. `next` is the next start to try. `alignmentsAtEntry`
    // lets a frame tell whether anything below it succeeded.
    struct Frame {
        std::size_t wordIndex;
        std::size_t cursor;
        std::size_t limit;
        std::optional<std::size_t> next;
        int alignmentsAtEntry;
    };

    // Unique for each (word index, cursor) pair, because a cursor never exceeds `count`.
    std::uint64_t key(std::size_t wordIndex, std::size_t cursor) const {
        return static_cast<std::uint64_t>(wordIndex) * (characters_.count() + 1) + cursor;
    }

    // The end of `word` when it stands at character `start` exactly.
    std::optional<std::size_t> matchAt(const std::string& word, std::size_t start) const {
        // Only exact byte equality counts. The end must land on a character boundary, so a word
        // cannot end partway through a grapheme.
        const std::size_t byte = characters_.byteOffset(start);
        if (text_.compare(byte, word.size(), word) != 0 || byte + word.size() > text_.size()) return std::nullopt;
        return characters_.indexAt(static_cast<std::int64_t>(byte + word.size()));
    }

    // The root frame has no path entry, which is why an empty `path_` is tolerated here.
    void pop(std::vector<Frame>& stack) {
        stack.pop_back();
        if (!path_.empty()) path_.pop_back();
    }

    int search() {
        const std::size_t end = characters_.count();
        std::vector<Frame> stack{{0, 0, nextLetterOrNumber_[0], 0, 0}};
        int alignments = 0;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.wordIndex == words_.size()) {
                // An alignment is complete only when `limit == end`, meaning no letter or number
                // is left unused after the last word.
                if (frame.limit == end && ++alignments == 1) firstAlignment_ = path_;
                pop(stack);
                // Stops at a second alignment, since the answer is then already "not unique".
                if (alignments == 2) break;
            } else if (frame.next && *frame.next < end) {
                const std::size_t p = *frame.next;
                // Advances `next` before trying, so each start from `cursor` through `limit` is
                // tried once.
                frame.next = p < frame.limit ? std::optional<std::size_t>(p + 1) : std::nullopt;
                const auto matchEnd = matchAt(words_[frame.wordIndex], p);
                // Skips a placement whose following state is already known to yield nothing.
                if (!matchEnd || dead_.contains(key(frame.wordIndex + 1, *matchEnd))) continue;
                path_.emplace_back(p, *matchEnd);
                const std::size_t wordIndex = frame.wordIndex + 1;
                stack.push_back({wordIndex, *matchEnd, nextLetterOrNumber_[*matchEnd], *matchEnd, alignments});
            } else {
                // Only states that added no alignment are marked dead. A state that did succeed
                // must stay open, so that reaching it again by another path counts a second
                // alignment and exposes the ambiguity.
                if (alignments == frame.alignmentsAtEntry) dead_.insert(key(frame.wordIndex, frame.cursor));
                pop(stack);
            }
        }
        return alignments;
    }

    std::string_view text_;
    const std::vector<std::string>& words_;
    Characters characters_;
    std::vector<std::size_t> nextLetterOrNumber_;
    std::vector<std::pair<std::size_t, std::size_t>> path_;
    std::vector<std::pair<std::size_t, std::size_t>> firstAlignment_;
    std::unordered_set<std::uint64_t> dead_;
};

}  // namespace

// Besides bounds checks, both ends must fall on character boundaries. The character table is
// rebuilt on every call, costing time linear in the text.
std::optional<std::string_view> VocabularyRescorer::substring(std::string_view text, Utf8Range range) {
    if (range.lowerBound < 0 || range.upperBound < range.lowerBound ||
        range.upperBound > static_cast<std::int64_t>(text.size())) {
        return std::nullopt;
    }
    const Characters characters(text);
    if (!characters.indexAt(range.lowerBound) || !characters.indexAt(range.upperBound)) return std::nullopt;
    return text.substr(static_cast<std::size_t>(range.lowerBound),
                       static_cast<std::size_t>(range.upperBound - range.lowerBound));
}

// Accepts a letter or number, technical punctuation, or a character made only of math or currency
// symbols plus marks. A character made only of marks leaves `acceptable` false and is rejected.
bool VocabularyRescorer::isSafeLexicalBoundary(std::string_view character) {
    if (character.empty()) return false;
    if (isLetterOrNumber(character)) return true;
    if (contains(technicalPunctuation, character)) return true;
    bool acceptable = false;
    for (const char32_t scalar : UnicodeText::scalars(character)) {
        if (UnicodeScalar::isMark(scalar)) continue;
        if (!UnicodeScalar::isMathOrCurrencySymbol(scalar)) return false;
        acceptable = true;
    }
    return acceptable;
}

// Both byte ends must be character boundaries. An inverted range is rejected by `lexicalRange`'s
// `start >= end` check.
std::optional<Utf8Range> VocabularyRescorer::lexicalUTF8Range(Utf8Range range, std::string_view text) {
    if (range.lowerBound < 0 || range.upperBound > static_cast<std::int64_t>(text.size())) return std::nullopt;
    const Characters characters(text);
    const auto start = characters.indexAt(range.lowerBound);
    const auto end = characters.indexAt(range.upperBound);
    if (!start || !end) return std::nullopt;
    return lexicalRange(characters, *start, *end);
}

std::vector<std::optional<Utf8Range>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    std::string_view baseText, const std::vector<std::string>& baseWords) {
    if (baseWords.empty()) return {};
    const bool anyEmpty = std::any_of(baseWords.begin(), baseWords.end(), [](const auto& w) { return w.empty(); });
    // With any empty word, every entry comes back empty and no search is run.
    if (anyEmpty) return std::vector<std::optional<Utf8Range>>(baseWords.size());
    return WordAligner(baseText, baseWords).align();
}

}  // namespace tessaro
