/*
 * Turns raw text into token-bounded chunks for synthesis and maps token ids to embedding rows.
 * Text is cleaned first: it is trimmed, quotes are straightened, French guillemets and no-break
 * spaces are replaced, and white-space runs are collapsed. It is then either kept whole or split
 * into sentences, and sentences that do not fit are broken at clause boundaries and then at word
 * boundaries. One shared fit test normalises each candidate as it will be spoken, counts its
 * tokens and, when a voice position is known, checks the cache room, which it estimates from word
 * count. Neighbouring pieces of the same kind are finally merged up to a preferred size.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

namespace tessaro {
namespace {

using PocketTtsSynthesisSupport::processingFailed;

// Chunk limits and fit tests both measure the remaining room against this one capacity.
constexpr int cacheCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr int embeddingDim = PocketTtsConstants::embeddingDim;
// Eight spaces that normalizeText puts in front of short full sentences.
const std::string shortTextPrefix(8, ' ');

// True only for a one-byte character that appears in marks, so multi-byte characters never match
// the ASCII punctuation sets.
bool isOneOf(std::string_view character, std::string_view marks) {
    return character.size() == 1 && marks.find(character.front()) != std::string_view::npos;
}

bool isWhiteSpaceCharacter(std::string_view character) {
    return UnicodeScalar::isWhiteSpace(TextCharacters::firstScalar(character));
}

bool isNumericCharacter(std::string_view character) {
    return UnicodeScalar::hasNumericType(TextCharacters::firstScalar(character));
}

bool isLetterCharacter(std::string_view character) {
    return UnicodeScalar::isLetter(TextCharacters::firstScalar(character));
}

// A lone scalar by its property; a cluster when upper-casing keeps it and lower-casing changes it.
bool isUppercaseCharacter(std::string_view character) {
    if (const auto scalar = TextCharacters::singleScalar(character)) return UnicodeScalar::isUppercase(*scalar);
    return UnicodeText::uppercased(character) == character && UnicodeText::lowercased(character) != character;
}

std::string_view trimSpacesAndTabs(std::string_view text) { return UnicodeText::trimHorizontalWhitespace(text); }

// Returns the last grapheme cluster. A one-byte text, or a last byte that is an ASCII boundary, is
// returned directly without computing boundaries; otherwise the second-to-last boundary is where
// the last cluster starts.
std::string_view lastCharacter(std::string_view text) {
    if (text.empty()) return text;
    const std::size_t last = text.size() - 1;
    if (last == 0 || TextCharacters::detail::isAsciiBoundary(text, last)) return text.substr(last);
    const auto boundaries = UnicodeText::graphemeBoundaries(text);
    return text.substr(boundaries[boundaries.size() - 2]);
}

// Runs of characters other than U+0020.
std::vector<std::string_view> spaceWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t offset = 0;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        if (character == " ") {
            if (offset > start) words.push_back(text.substr(start, offset - start));
            start = offset + 1;
        }
        offset += character.size();
    });
    if (offset > start) words.push_back(text.substr(start, offset - start));
    return words;
}

// Counts runs separated by any Unicode white space, whereas spaceWords splits only on U+0020, so
// the two counts differ for text with tabs, newlines or other spaces.
int whitespaceWordCount(std::string_view text) {
    int count = 0;
    bool inWord = false;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        const bool white = isWhiteSpaceCharacter(character);
        if (!white && !inWord) ++count;
        inWord = !white;
    });
    return count;
}

// Builds a new string in which each non-overlapping occurrence of from, found left to right, is
// replaced by to.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start)).append(to);
        start = found + from.size();
    }
    return out.append(text.substr(start));
}

// Printable ASCII with single spaces has no run to collapse; most chunk text is
// like that, and the fit tests normalise it again and again.
bool hasNoWhiteSpaceRun(std::string_view text) {
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // Any control byte, including tab and newline, or any non-ASCII byte sends the text down
        // the regular-expression path.
        if (byte < 0x20 || byte > 0x7E) return false;
        if (byte == ' ' && index > 0 && text[index - 1] == ' ') return false;
    }
    return true;
}

std::string collapseWhiteSpace(std::string text) {
    if (hasNoWhiteSpaceRun(text)) return text;
    static const platform::text::RegularExpression whiteSpaceRun("\\s+");
    std::string out;
    std::size_t start = 0;
    for (const auto& match : whiteSpaceRun.matches(text)) {
        // Each run, whatever its length or kind of white space, becomes one U+0020, and a leading
        // or trailing run survives as a single space.
        out.append(text, start, match.whole().utf8.location - start).push_back(' ');
        start = match.whole().utf8.end();
    }
    return out.append(text, start);
}

// Normalisation steps 1 to 4: trimmed, quotes straightened, white-space runs as one space.
std::string cleanText(std::string_view text, PocketTtsLanguage language) {
    // The text is made well formed and trimmed before any replacement is done.
    std::string cleaned(UnicodeText::trimWhitespaceAndNewlines(TextCharacters::wellFormed(text)));
    for (const char* quote : {"\u2018", "\u2019"}) cleaned = replaceAll(cleaned, quote, "'");
    for (const char* quote : {"\u201C", "\u201D"}) cleaned = replaceAll(cleaned, quote, "\"");
    // Only French also maps guillemets to straight double quotes and no-break and narrow no-break
    // spaces to ordinary spaces. This runs before collapsing, so those spaces join the runs next
    // to them.
    if (language == PocketTtsLanguage::french24L) {
        for (const char* quote : {"\u00AB", "\u00BB"}) cleaned = replaceAll(cleaned, quote, "\"");
        for (const char* space : {"\u00A0", "\u202F"}) cleaned = replaceAll(cleaned, space, " ");
    }
    return collapseWhiteSpace(cleaned);
}

// Counts the token ids the tokenizer produces; every size check in chunking is measured in these
// units.
int tokenCount(std::string_view text, const SentencePieceTokenizer& tokenizer) {
    return static_cast<int>(tokenizer.encode(text).size());
}

// Decides whether a candidate chunk may stand alone. The text is normalised first, so the count
// includes any added full stop, capital or short-text prefix. E.g. with maxTokens 40, a 38-token
// text passes the token check; with voice position 101 it must also satisfy 38 + 101 + the
// estimated frames <= cacheCapacity.
struct FitTest {
    const SentencePieceTokenizer& tokenizer;
    int maxTokens;
    std::optional<int> voiceCachePosition;
    PocketTtsLanguage language;

    // isMidSentence defaults to false, so callers that omit it test the text as a complete
    // sentence.
    bool operator()(std::string_view text, bool isMidSentence = false) const {
        const auto normalized = PocketTtsSynthesizer::normalizeText(text, isMidSentence, language);
        const int tokens = tokenCount(normalized.text, tokenizer);
        if (tokens > maxTokens) return false;
        // Without a voice position, only the token limit applies.
        if (!voiceCachePosition) return true;
        return tokens + *voiceCachePosition + PocketTtsSynthesizer::estimateRequiredCacheFrames(normalized.text) <=
               cacheCapacity;
    }
};

// Joins with single spaces; used to rebuild candidate text from spaceWords slices.
std::string joined(const std::vector<std::string_view>& words) {
    std::string text;
    for (const auto word : words) {
        if (!text.empty()) text.push_back(' ');
        text.append(word);
    }
    return text;
}

// The word before a full stop that ends `sentence`: "dr" of "Ask the dr.".
std::string_view wordBeforeFullStop(std::string_view sentence) {
    std::string_view trimmed = sentence;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    // Only one trailing full stop is removed, with spaces trimmed on both sides of it. When there
    // is no inner space the whole trimmed text is the word, e.g. "Etc." gives "Etc".
    if (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    const auto space = trimmed.rfind(' ');
    return space == std::string_view::npos ? trimmed : trimmed.substr(space + 1);
}

// A full stop does not end the sentence in three cases: the word before it is a listed
// abbreviation, compared lower-cased so "Dr" matches; that word is a single upper-case character,
// like the initial in "J. Smith"; or the very next character is numeric, as in "3.5".
bool fullStopContinues(std::string_view sentence, std::string_view next,
                       const std::unordered_set<std::string>& abbreviationSet) {
    const auto word = wordBeforeFullStop(sentence);
    if (abbreviationSet.contains(UnicodeText::lowercased(word))) return true;
    if (!word.empty() && lastCharacter(word).size() == word.size() && isUppercaseCharacter(word)) return true;
    return !next.empty() && isNumericCharacter(next);
}

// Drops pieces that are empty after trimming spaces and tabs, so stray punctuation runs or
// trailing white space never add an empty piece.
void appendTrimmed(std::vector<std::string>& pieces, std::string_view piece) {
    const auto trimmed = trimSpacesAndTabs(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
}

// Requires units to be non-empty. Walks left to right and grows the current chunk while the next
// unit has the same isMidSentence flag, the raw combination is within target tokens, and the
// combination still passes the fit test in current's mode; otherwise current is closed and the
// unit starts a new one. E.g. three units of about 10 tokens with target 25 give "A B" and "C".
void mergeNeighbours(std::vector<PocketTtsSynthesizer::TextChunk>& units, int target, const FitTest& fits) {
    std::vector<PocketTtsSynthesizer::TextChunk> merged;
    auto current = std::move(units.front());
    for (std::size_t index = 1; index < units.size(); ++index) {
        auto& unit = units[index];
        if (unit.isMidSentence == current.isMidSentence) {
            std::string combined = current.text + " " + unit.text;
            if (tokenCount(combined, fits.tokenizer) <= target && fits(combined, current.isMidSentence)) {
                current.text = std::move(combined);
                continue;
            }
        }
        merged.push_back(std::move(current));
        current = std::move(unit);
    }
    merged.push_back(std::move(current));
    units = std::move(merged);
}

}  // namespace

// Lower-case words checked against the word before a full stop; splitSentences uses this set for
// every language except french24L.
const std::unordered_set<std::string>& PocketTtsSynthesizer::abbreviations() {
    static const std::unordered_set<std::string> set{
        "dr",  "mr",   "mrs",  "ms",   "prof",   "sr",  "jr",  "st",  "vs",  "etc", "inc",  "ltd",
        "co",  "corp", "dept", "univ", "govt",   "approx", "avg", "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",    "maj", "cmdr", "adm", "rev", "sen", "rep"};
    return set;
}

// French counterpart, used only when the language is french24L.
const std::unordered_set<std::string>& PocketTtsSynthesizer::frenchAbbreviations() {
    static const std::unordered_set<std::string> set{
        "m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",  "prs", "me",
        "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb", "p",
        "pp",  "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return set;
}

// Validates the request and caps it by the cache room left after the voice. A position above
// cacheCapacity - 2 throws, so at least one position always remains. E.g. a request of 50 with
// position cacheCapacity - 21 gives 20, and position cacheCapacity - 2 gives 1.
int PocketTtsSynthesizer::effectiveMaxTokensPerChunk(int requested, int voiceCachePosition) {
    if (requested < 1) throw processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0) throw processingFailed("PocketTTS voice cache position cannot be negative");
    if (voiceCachePosition > cacheCapacity - 2) {
        throw processingFailed("PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
                               " of 512 cache positions, leaving too little room for generation");
    }
    return std::min(requested, cacheCapacity - 1 - voiceCachePosition);
}

// A snapshot wins over the prompt: the result is the largest layer offset, or cacheSeqLen when the
// snapshot has no layers. A plain prompt of 100 frames gives 101, and an empty prompt gives 0.
int PocketTtsSynthesizer::voiceCachePosition(const PocketTtsVoiceData& voice) {
    if (const auto& snapshot = voice.cacheSnapshot) {
        if (snapshot->layers.empty()) return static_cast<int>(snapshot->cacheSeqLen);
        std::int64_t largest = snapshot->layers.front().offset;
        for (const auto& layer : snapshot->layers) largest = std::max(largest, layer.offset);
        return static_cast<int>(largest);
    }
    return voice.promptLength > 0 ? static_cast<int>(voice.promptLength + 1) : 0;
}

// Full sentences lose trailing commas, semicolons and colons, have a leading letter capitalised,
// and gain a full stop unless they end in . ! or ?; e.g. "hello there," becomes "Hello there.".
// Mid-sentence pieces skip all of this and never get the short-text prefix. The second field is
// the frame allowance: short-text pad frames for short full sentences and long-text extra frames
// otherwise.
PocketTtsSynthesizer::NormalizedText PocketTtsSynthesizer::normalizeText(std::string_view text, bool isMidSentence,
                                                                         PocketTtsLanguage language) {
    std::string result = cleanText(text, language);
    if (!isMidSentence) {
        while (!result.empty() && isOneOf(lastCharacter(result), ",;:")) result.pop_back();
        result = std::string(trimSpacesAndTabs(result));
        const auto first = UnicodeText::firstGraphemeCluster(result);
        if (!first.empty() && isLetterCharacter(first)) {
            // Upper-casing can change a cluster's byte length, so the rest is taken from
            // first.size() of the original text.
            result = UnicodeText::uppercased(first) + result.substr(first.size());
        }
        if (!result.empty() && !isOneOf(lastCharacter(result), ".!?")) result.push_back('.');
    }
    // The word count splits on U+0020 only and is taken after the full stop has been added.
    if (!isMidSentence && spaceWords(result).size() < PocketTtsConstants::shortTextWordThreshold) {
        return {shortTextPrefix + result, PocketTtsConstants::shortTextPadFrames};
    }
    return {std::move(result), PocketTtsConstants::longTextExtraFrames};
}

// Rounds up (words × 0.5 + 2) × 12.5, with words split on any white space; e.g. 4 words give 50,
// and an empty text gives 25.
int PocketTtsSynthesizer::estimateRequiredCacheFrames(std::string_view text) {
    const double words = whitespaceWordCount(text);
    return std::max(1, static_cast<int>(std::ceil((words * 0.5 + 2) * 12.5)));
}

// Uses space-separated words and (words + 2) × 12.5, truncated rather than rounded up; e.g. 3
// words give 62, since 5 × 12.5 = 62.5.
int PocketTtsSynthesizer::estimateMaxFrames(std::string_view text) {
    return static_cast<int>((static_cast<double>(spaceWords(text).size()) + 2) * 12.5);
}

std::vector<std::string> PocketTtsSynthesizer::splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& abbreviationSet =
        language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
    const auto characters = TextCharacters::characters(text);
    std::vector<std::string> sentences;
    std::string current;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto character = characters[index];
        current.append(character);
        if (!isOneOf(character, ".!?")) continue;
        const auto next = index + 1 < characters.size() ? characters[index + 1] : std::string_view();
        if (character == "." && fullStopContinues(current, next, abbreviationSet)) continue;
        appendTrimmed(sentences, current);
        current.clear();
    }
    appendTrimmed(sentences, current);
    return sentences;
}

// Splits after each comma, semicolon or colon and keeps the mark on its clause, except for a comma
// between two numeric characters. E.g. "1,000 people, mostly" gives "1,000 people," and "mostly".
std::vector<std::string> PocketTtsSynthesizer::splitAtClauseBoundaries(std::string_view text) {
    const auto characters = TextCharacters::characters(text);
    std::vector<std::string> clauses;
    std::string current;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto character = characters[index];
        current.append(character);
        if (!isOneOf(character, ",;:")) continue;
        const bool insideNumber = character == "," && index > 0 && index + 1 < characters.size() &&
                                  isNumericCharacter(characters[index - 1]) &&
                                  isNumericCharacter(characters[index + 1]);
        if (insideNumber) continue;
        appendTrimmed(clauses, current);
        current.clear();
    }
    appendTrimmed(clauses, current);
    return clauses;
}

// Packs words greedily: each word joins the current chunk while the joined text passes the fit
// test as a full sentence. A first word is always kept, so a word that fits nowhere still forms
// its own chunk, and text with fewer than two words comes back whole.
std::vector<std::string> PocketTtsSynthesizer::splitAtWordBoundaries(std::string_view text,
                                                                     const SentencePieceTokenizer& tokenizer,
                                                                     int maxTokens,
                                                                     std::optional<int> voiceCachePosition,
                                                                     PocketTtsLanguage language) {
    const auto words = spaceWords(text);
    if (words.size() < 2) return {std::string(text)};
    const FitTest fits{tokenizer, maxTokens, voiceCachePosition, language};
    std::vector<std::vector<std::string_view>> chunks;
    std::vector<std::string_view> current;
    for (const auto word : words) {
        current.push_back(word);
        if (current.size() == 1 || fits(joined(current))) continue;
        current.pop_back();
        chunks.push_back(std::move(current));
        current = {word};
    }
    chunks.push_back(std::move(current));

    // A lone final word is balanced by moving the previous chunk's last word over, but only if
    // both results still fit; e.g. [a b c][d] becomes [a b][c d].
    if (chunks.size() >= 2 && chunks.back().size() == 1 && chunks[chunks.size() - 2].size() > 1) {
        auto previous = chunks[chunks.size() - 2];
        auto last = chunks.back();
        last.insert(last.begin(), previous.back());
        previous.pop_back();
        if (fits(joined(previous)) && fits(joined(last))) {
            chunks[chunks.size() - 2] = std::move(previous);
            chunks.back() = std::move(last);
        }
    }
    std::vector<std::string> pieces;
    pieces.reserve(chunks.size());
    for (const auto& chunk : chunks) pieces.push_back(joined(chunk));
    return pieces;
}

// Packs clauses greedily into pieces that pass the fit test. When adding a clause fails, the
// carried piece is closed and the clause is retried alone, unless it was just tested on its own. A
// clause too big by itself is split at word boundaries, and a sentence that yields no clause comes
// back unchanged as one piece.
std::vector<std::string> PocketTtsSynthesizer::splitOversizedSentence(std::string_view sentence,
                                                                      const SentencePieceTokenizer& tokenizer,
                                                                      int maxTokens,
                                                                      std::optional<int> voiceCachePosition,
                                                                      PocketTtsLanguage language) {
    const FitTest fits{tokenizer, maxTokens, voiceCachePosition, language};
    std::vector<std::string> result;
    std::string current;
    for (const auto& clause : splitAtClauseBoundaries(sentence)) {
        std::string candidate = current.empty() ? clause : current + " " + clause;
        if (fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        // With nothing carried over the candidate was the clause itself.
        const bool clauseTested = current.empty();
        if (!current.empty()) result.push_back(std::move(current));
        current.clear();
        if (!clauseTested && fits(clause)) {
            current = clause;
            continue;
        }
        for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, voiceCachePosition, language)) {
            result.push_back(std::move(piece));
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    if (result.empty()) result.emplace_back(sentence);
    return result;
}

// The whole cleaned text stays one chunk when it is within the target and passes the fit test.
// Otherwise each sentence that fits becomes a full-sentence unit and an oversized one is split;
// its pieces after the first are marked mid-sentence, so they get no capital, full stop or prefix.
// Units are then merged up to the target, and empty input yields one chunk holding the empty
// cleaned text.
std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkTextWithMetadata(
    std::string_view text, const SentencePieceTokenizer& tokenizer, int maxTokens,
    std::optional<int> preferredMaxTokens, std::optional<int> voiceCachePosition, PocketTtsLanguage language) {
    // E.g. maxTokens 40 with preferred 25 gives a target of 25. The fit test still uses maxTokens,
    // so the target limits only whole-text acceptance and merging.
    const int target = preferredMaxTokens ? std::min(maxTokens, *preferredMaxTokens) : maxTokens;
    const FitTest fits{tokenizer, maxTokens, voiceCachePosition, language};
    std::string cleaned = cleanText(text, language);
    if (tokenCount(cleaned, tokenizer) <= target && fits(cleaned)) return {TextChunk{std::move(cleaned), false}};

    std::vector<TextChunk> units;
    for (auto& sentence : splitSentences(cleaned, language)) {
        if (fits(sentence)) {
            units.push_back({std::move(sentence), false});
            continue;
        }
        bool first = true;
        for (auto& piece : splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language)) {
            units.push_back({std::move(piece), !first});
            first = false;
        }
    }
    if (units.empty()) return {TextChunk{std::move(cleaned), false}};
    mergeNeighbours(units, target, fits);
    return units;
}

// Copies one row of embeddingDim floats per id from the flat embedding table, and floats past the
// last full row are never read. An empty id list returns before the table is checked, and an empty
// table throws. Out-of-range ids are logged and clamped, so -3 reads row 0 and rows + 5 reads row
// rows - 1.
std::vector<std::vector<float>> PocketTtsSynthesizer::embedTokens(const std::vector<int>& ids,
                                                                  const PocketTtsConstantsBundle& constants) {
    const auto& table = constants.textEmbedTable;
    const auto rows = static_cast<std::int64_t>(table.size() / embeddingDim);
    if (ids.empty()) return {};
    if (rows == 0) {
        throw processingFailed("text embedding table has " + std::to_string(table.size()) +
                               " floats, expected at least 1024");
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(ids.size());
    for (const int id : ids) {
        std::int64_t row = id;
        if (id < 0 || id >= rows) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                             "), clamping");
            row = std::clamp<std::int64_t>(id, 0, rows - 1);
        }
        const auto begin = table.begin() + row * embeddingDim;
        embeddings.emplace_back(begin, begin + embeddingDim);
    }
    return embeddings;
}

}  // namespace tessaro
