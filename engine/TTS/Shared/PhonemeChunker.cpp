/*
 * Cuts text into chunks no longer than a given number of units, where a unit is a byte-counted
 * Unicode scalar or a grapheme cluster. The text is first made valid UTF-8, and unitStarts records
 * the byte offset of every unit. Cutter then reads units by index from those offsets. chunk walks
 * forward, looks back from each limit for a last white-space or boundary unit to cut after, and
 * trims each piece before keeping it, so blank pieces never appear.
 */
#include "engine/TTS/Shared/PhonemeChunker.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <stdexcept>

namespace tessaro::PhonemeChunker {
namespace {

using platform::text::UnicodeText;

// UTF-8 continuation bytes have the form 10xxxxxx, so masking the top two bits and comparing with
// 0x80 detects them.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Byte offsets where the units start, followed by the text's size.
std::vector<std::size_t> unitStarts(std::string_view text, bool countsUnicodeScalars) {
    std::vector<std::size_t> starts;
    // In grapheme mode each visited character is a view into text, so its offset is its data
    // pointer minus the start of text.
    if (!countsUnicodeScalars) {
        TextCharacters::forEachCharacter(text, [&](std::string_view character) {
            starts.push_back(static_cast<std::size_t>(character.data() - text.data()));
        });
        starts.push_back(text.size());
        return starts;
    }
    // At most one start per byte plus the closing size, so this reservation never needs to grow.
    starts.reserve(text.size() + 1);
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        if (!isContinuationByte(text[offset])) starts.push_back(offset);
    }
    starts.push_back(text.size());
    return starts;
}

// Without white space and line breaks at either end; looks at the ends only.
std::string_view trimmedEnds(std::string_view piece) {
    std::size_t begin = 0;
    // Steps over one whole scalar at a time: past its lead byte, then past its continuation bytes.
    while (begin < piece.size() && UnicodeText::isWhitespaceOrNewline(TextCharacters::firstScalar(piece.substr(begin)))) {
        ++begin;
        while (begin < piece.size() && isContinuationByte(piece[begin])) ++begin;
    }
    std::size_t end = piece.size();
    // Backs up to the lead byte of the last scalar, tests that scalar, and drops it if it is white
    // space.
    while (end > begin) {
        std::size_t last = end - 1;
        while (last > begin && isContinuationByte(piece[last])) --last;
        if (!UnicodeText::isWhitespaceOrNewline(TextCharacters::firstScalar(piece.substr(last, end - last)))) break;
        end = last;
    }
    return piece.substr(begin, end - begin);
}

// Splits valid UTF-8 into units and cuts it.
class Cutter {
public:
    // Holds views and a reference only, so the text and the boundary set must outlive the Cutter.
    // Here both live for the whole of chunk().
    Cutter(std::string_view text, std::vector<std::size_t> starts, const std::set<std::string, std::less<>>& boundaries)
        : text_(text), starts_(std::move(starts)), boundaries_(boundaries) {}

    std::size_t count() const { return starts_.size() - 1; }

    std::string_view unit(std::size_t index) const {
        return text_.substr(starts_[index], starts_[index + 1] - starts_[index]);
    }

    bool isWhiteSpace(std::size_t index) const {
        return platform::text::UnicodeScalar::isWhiteSpace(TextCharacters::firstScalar(unit(index)));
    }

    bool isCutPoint(std::size_t index) const {
        // Skips the lookup for an empty set. std::less<> lets contains take the string_view
        // without building a std::string.
        return isWhiteSpace(index) || (!boundaries_.empty() && boundaries_.contains(unit(index)));
    }

    void appendTrimmed(std::vector<std::string>& chunks, std::size_t from, std::size_t to) const {
        // The slice from `from` up to `to` covers units from..to-1, because starts_ holds one more
        // entry than there are units.
        const auto piece = trimmedEnds(text_.substr(starts_[from], starts_[to] - starts_[from]));
        if (!piece.empty()) chunks.emplace_back(piece);
    }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
    const std::set<std::string, std::less<>>& boundaries_;
};

}  // namespace

const std::set<std::string, std::less<>>& defaultBoundaryPunctuation() {
    static const std::set<std::string, std::less<>> punctuation{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return punctuation;
}

std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::set<std::string, std::less<>>& boundaryPunctuation,
                               bool countsUnicodeScalars) {
    if (maxLength < 1) throw std::invalid_argument("PhonemeChunker needs a maximum length of at least 1");
    // Valid text is cut where it stands; only invalid text is copied.
    std::string repaired;
    // When the text is invalid, repaired receives at least one U+FFFD and so is never empty. An
    // empty repaired therefore means the original text was used.
    if (!UnicodeText::isValidUtf8(text)) repaired = TextCharacters::wellFormed(text);
    const std::string_view valid = repaired.empty() ? text : std::string_view(repaired);
    const Cutter cutter(valid, unitStarts(valid, countsUnicodeScalars), boundaryPunctuation);
    const std::size_t n = cutter.count();
    const auto limit = static_cast<std::size_t>(maxLength);
    std::vector<std::string> chunks;
    if (n == 0) return chunks;
    // A text that fits becomes one trimmed chunk, or none when it is all white space.
    if (n <= limit) {
        cutter.appendTrimmed(chunks, 0, n);
        return chunks;
    }
    std::size_t start = 0;
    while (start < n && cutter.isWhiteSpace(start)) ++start;
    while (n - start > limit) {
        std::size_t cut = start + limit;
        // Scans back from the last unit that fits and cuts after the first cut point found. Index
        // start itself is never tested, so the chunk is never a single unit. For example, "hello
        // world foo" with limit 8 cuts after the space at 5, giving "hello". From 6 it cuts after
        // the space at 11, giving "world". The remaining "foo" fits and ends the loop.
        for (std::size_t index = start + limit - 1; index > start; --index) {
            if (cutter.isCutPoint(index)) {
                cut = index + 1;
                break;
            }
        }
        cutter.appendTrimmed(chunks, start, cut);
        start = cut;
        while (start < n && cutter.isWhiteSpace(start)) ++start;
    }
    // The remainder fits the limit here, and is appended only if any units are left after the
    // white-space skip.
    if (start < n) cutter.appendTrimmed(chunks, start, n);
    return chunks;
}

}  // namespace tessaro::PhonemeChunker
