/*
 * Splits text into chunks of at most maxLen user-perceived characters, falling back from
 * paragraphs to sentences, then comma parts, then words, only for a piece that is still too long.
 * chunk keeps each fitting paragraph whole. packSentences, packCommas and packWords each feed a
 * ChunkPacker that joins pieces in order and flushes when the next one would overflow; a piece too
 * long for its level flushes what is pending and goes to the next finer packer. Both regular
 * expressions are compiled once, and if one fails to compile, that split leaves the text whole.
 */
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace tessaro {
namespace {

using platform::text::RegularExpression;
using platform::text::UnicodeText;

// Compared by suffix against the text before a sentence mark, so each entry blocks a split right
// after it; entries with inner dots, such as i.e., match as a whole.
constexpr std::array<std::string_view, 21> abbreviations{
    "Dr.",  "Mr.",  "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.",  "Ave.", "Rd.",  "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

std::string_view trimmed(std::string_view text) { return UnicodeText::trimWhitespaceAndNewlines(text); }

// Counts what forEachCharacter yields rather than bytes or scalars, so a multi-byte letter counts
// once.
std::int64_t characterCount(std::string_view text) {
    std::int64_t count = 0;
    TextCharacters::forEachCharacter(text, [&count](std::string_view) { ++count; });
    return count;
}

// The expression, or none when it cannot be built (the callers then keep the text whole).
std::unique_ptr<RegularExpression> compiled(std::string_view pattern) {
    try {
        return std::make_unique<RegularExpression>(pattern);
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
}

const RegularExpression* paragraphBreak() {
    // A blank line, possibly holding other whitespace, ends a paragraph; a single newline does
    // not.
    static const auto expression = compiled("\\n\\s*\\n");
    return expression.get();
}

const RegularExpression* sentenceEnd() {
    // Group 1 captures the mark for the abbreviation test. Whitespace must follow the mark, so a
    // dot inside 3.5 does not split.
    static const auto expression = compiled("([.!?])\\s+");
    return expression.get();
}

// The text without its trailing spaces and tabs, scanned from the end only.
std::string_view withoutTrailingSpaces(std::string_view text) {
    while (!text.empty()) {
        // Steps back over UTF-8 continuation bytes to the lead byte of the last scalar, so a
        // multi-byte space is removed as one unit.
        std::size_t lead = text.size() - 1;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        const auto last = UnicodeText::scalars(text.substr(lead));
        if (last.size() != 1 || !UnicodeText::isHorizontalWhitespace(last.front())) break;
        text = text.substr(0, lead);
    }
    return text;
}

// Whether the text before a sentence mark, trimmed of spaces and tabs, followed by
// the mark, ends with an abbreviation. Only the end is looked at, so a run of
// abbreviations costs no rescan of the sentence they join.
bool endsWithAbbreviation(std::string_view before, std::string_view mark) {
    const auto head = withoutTrailingSpaces(before);
    for (const auto abbreviation : abbreviations) {
        // For "Dr. Smith" the before-text ends in "Dr" and the mark is ".": "Dr." ends with the
        // mark and its stem "Dr" ends the head, so the split is skipped.
        if (abbreviation.ends_with(mark) && head.ends_with(abbreviation.substr(0, abbreviation.size() - mark.size()))) {
            return true;
        }
    }
    return false;
}

bool isWhitespaceCharacter(std::string_view character) {
    return UnicodeText::isWhitespaceOrNewline(TextCharacters::firstScalar(character));
}

// The same scheme for sentences, comma parts and words: pieces are joined with
// `joiner` while the running length (plus the joiner's cost) stays within maxLen.
class ChunkPacker {
public:
    // The joiner is counted in characters once, so each join adds the same fixed amount to the
    // running length.
    ChunkPacker(std::int64_t maxLen, std::string_view joiner, std::vector<std::string>& chunks)
        : maxLen_(maxLen), joiner_(joiner), joinerCost_(characterCount(joiner)), chunks_(chunks) {}

    void add(std::string_view piece, std::int64_t pieceLength) {
        // With maxLen 10 and joiner " ", current "ab cd" (5) plus a 4-character piece costs 5 + 4
        // + 1 = 10 and still fits; a 5-character piece would make 11 and flush first. An empty
        // current never flushes, so a piece longer than maxLen lands alone.
        if (!current_.empty() && currentLength_ + pieceLength + joinerCost_ > maxLen_) {
            flush();
        }
        if (!current_.empty()) {
            current_ += joiner_;
            currentLength_ += joinerCost_;
        }
        current_ += piece;
        currentLength_ += pieceLength;
    }

    void flush() {
        // Trimming drops whitespace at the chunk's edges, and a blank result adds no chunk, so
        // calling flush with nothing pending has no effect.
        const auto finished = trimmed(current_);
        if (!finished.empty()) chunks_.emplace_back(finished);
        current_.clear();
        currentLength_ = 0;
    }

private:
    std::int64_t maxLen_;
    std::string_view joiner_;
    std::int64_t joinerCost_;
    std::vector<std::string>& chunks_;
    std::string current_;
    std::int64_t currentLength_ = 0;
};

}  // namespace

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, std::int64_t maxLen) {
    // Invalid bytes are repaired first, so every later scan walks well-formed UTF-8.
    const std::string wellFormed = TextCharacters::wellFormed(text);
    std::vector<std::string> chunks;
    const auto whole = trimmed(wellFormed);
    if (whole.empty()) return chunks;
    for (const auto paragraph : splitParagraphs(whole)) {
        const auto body = trimmed(paragraph);
        if (body.empty()) continue;
        // Paragraphs are never merged with each other, even short ones; only one that is too long
        // is broken down further.
        if (characterCount(body) > maxLen) {
            packSentences(body, maxLen, chunks);
        } else {
            chunks.emplace_back(body);
        }
    }
    return chunks;
}

std::vector<std::string_view> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
    const auto* expression = paragraphBreak();
    if (expression == nullptr) return {text};
    std::vector<std::string_view> paragraphs;
    std::size_t start = 0;
    for (const auto& match : expression->matches(text)) {
        const auto& range = match.whole().utf8;
        // Offsets are UTF-8 byte positions, so the views slice the source directly, and the break
        // itself is dropped.
        paragraphs.push_back(text.substr(start, range.location - start));
        start = range.end();
    }
    if (start < text.size()) paragraphs.push_back(text.substr(start));
    if (paragraphs.empty()) return {text};
    return paragraphs;
}

std::vector<std::string_view> Supertonic3TextChunker::splitSentences(std::string_view text) {
    const auto* expression = sentenceEnd();
    if (expression == nullptr) return {text};
    std::vector<std::string_view> sentences;
    std::size_t start = 0;
    for (const auto& match : expression->matches(text)) {
        const auto& whole = match.whole().utf8;
        const auto& mark = match.group(1)->utf8;
        // On an abbreviation, start stays where it is, so the current sentence runs on to the next
        // mark that is not one.
        if (endsWithAbbreviation(text.substr(start, whole.location - start), text.substr(mark.location, mark.length))) {
            continue;
        }
        // The sentence keeps its mark and the whitespace after it; packSentences trims them away.
        sentences.push_back(text.substr(start, whole.end() - start));
        start = whole.end();
    }
    if (start < text.size()) sentences.push_back(text.substr(start));
    if (sentences.empty()) return {text};
    return sentences;
}

void Supertonic3TextChunker::packSentences(std::string_view text, std::int64_t maxLen,
                                           std::vector<std::string>& chunks) {
    ChunkPacker packer(maxLen, " ", chunks);
    for (const auto sentence : splitSentences(text)) {
        const auto body = trimmed(sentence);
        if (body.empty()) continue;
        const std::int64_t length = characterCount(body);
        if (length > maxLen) {
            // Pending sentences are flushed first, so the comma parts follow them in text order
            // instead of being joined to them.
            packer.flush();
            packCommas(body, maxLen, chunks);
        } else {
            packer.add(body, length);
        }
    }
    packer.flush();
}

void Supertonic3TextChunker::packCommas(std::string_view text, std::int64_t maxLen, std::vector<std::string>& chunks) {
    ChunkPacker packer(maxLen, ", ", chunks);
    std::size_t start = 0;
    // The <= lets the part after the last comma, or the whole text when there is no comma, be
    // read. find gives npos, which is clamped to the size, and start then moves past the end and
    // stops the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const auto part = trimmed(text.substr(start, comma - start));
        start = comma + 1;
        if (part.empty()) continue;
        const std::int64_t length = characterCount(part);
        if (length > maxLen) {
            packer.flush();
            packWords(part, maxLen, chunks);
        } else {
            packer.add(part, length);
        }
    }
    packer.flush();
}

void Supertonic3TextChunker::packWords(std::string_view text, std::int64_t maxLen, std::vector<std::string>& chunks) {
    ChunkPacker packer(maxLen, " ", chunks);
    std::size_t start = 0;
    std::int64_t length = 0;
    const auto endWord = [&](std::size_t end) {
        if (length > 0) packer.add(text.substr(start, end - start), length);
        length = 0;
    };
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        // Words are runs of non-whitespace characters; start is set at the first character of each
        // run, and length counts the run's characters.
        const auto offset = static_cast<std::size_t>(character.data() - text.data());
        if (!isWhitespaceCharacter(character)) {
            if (length++ == 0) start = offset;
            return;
        }
        endWord(offset);
    });
    // Closes a word that runs to the end of the text, since no whitespace follows it.
    endWord(text.size());
    packer.flush();
}

}  // namespace tessaro
