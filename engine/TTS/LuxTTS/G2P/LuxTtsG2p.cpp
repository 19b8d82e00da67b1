/*
 * Turns English text into one phoneme string for LuxTTS. phonemize runs the normalizer passes,
 * then phonemizeNormalized cuts the scalars into windows at white space and tokenizes each window.
 * addElements turns tokens into word or compound items, or into punctuation that addPunctuation
 * may use to close the open clause. closeClause runs three passes over the clause's items: units
 * groups words into lexicon phrases, markContext gives homograph keys and pause marks from running
 * counters, and choosePronunciations picks a variant per unit from right to left. Words the
 * lexicon lacks go through oovPron: plural stems, spelled letters or camel-case parts.
 */
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"

#include "engine/Shared/ResourceBundle.hpp"
#include "engine/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tessaro {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

// A run of clause items pronounced together: a phrase spans `length` words from item `start`;
// every other kind spans one item.
struct LuxTtsG2p::Unit {
    enum class Kind { phrase, word, hyph, literal };

    Unit(Kind kind, std::size_t start, std::size_t length = 1, const PhraseEntry* entry = nullptr)
        : kind(kind), entry(entry), start(start), length(length) {}

    Kind kind;
    // Non-null only for phrase units; it points into data_.phrases, so it is valid only while this
    // object lives.
    const PhraseEntry* entry;
    std::size_t start;
    std::size_t length;
};

// The clause being collected: its items, a break flag per item and the flag for
// the next item.
struct LuxTtsG2p::OpenClause {
    std::vector<Item> items;
    // Parallel to items, one flag per item: true when a break quote came after the previous item.
    std::vector<bool> breakBefore;
    // Set only when a break quote arrives and the clause already has items; cleared when the next
    // item is added.
    bool pendingBreak = false;
};

// What the context pass finds, one element per unit.
struct LuxTtsG2p::Context {
    // Filled only for word units; phrase, compound and literal units keep an empty key.
    std::vector<std::optional<std::string>> homographKeys;
    std::vector<bool> pauseMarks;
};

namespace {

constexpr std::string_view primaryStress = "\u02C8";
constexpr std::string_view secondaryStress = "\u02CC";
// Pronunciation added as a literal item for a "." attached on both sides.
constexpr std::string_view dotLiteral = "d\u02C8\u0251\u02D0t";
// Pronunciation added as a literal item for a "!" attached on both sides.
constexpr std::string_view exclamationLiteral = "\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n";
constexpr std::u32string_view clausePunct = U",.!?;:";
// Scalars that firstPhone results and letter names are tested against to find vowels.
constexpr std::u32string_view vowelScalars = U"aeiou\u00E6\u0251\u0250\u0254\u0259\u025B\u025C\u026A\u028A\u028C\u0289\u0252\u025A\u1D7B";
constexpr std::u32string_view stressMarks = U"\u02C8\u02CC";
// suffixS adds "s" after these final phones and "z" after any other phone outside the sibilants.
constexpr std::u32string_view voiceless = U"ptkf\u03B8s\u0283";
// suffixS adds "ɪz" after these; it checks them before the voiceless set, because "s" and "ʃ"
// belong to both.
constexpr std::u32string_view sibilant = U"sz\u0283\u0292";
// These marks do not close a clause; they only forbid phrases and pauses from reaching across
// them.
constexpr std::u32string_view breakQuotes = U"\"'()[]\u00AB\u00BB";
constexpr std::string_view rhotic = "\u0279";
constexpr std::string_view ellipsis = "\u2026";
// Irregular negatives that flagWord checks before it strips a general "n't", which would turn
// "won't" into "wo".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> contractionBase{
    {{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}}};

constexpr std::string_view lexiconName = "luxtts_en_us_lexicon.tsv";
constexpr std::string_view lexiconExtension = "zz";
constexpr std::string_view auxName = "luxtts_en_us_g2p_aux";
constexpr std::string_view auxExtension = "json";

// Every path that cannot find the bundled files reports this one error.
LuxTtsError resourcesMissing() { return LuxTtsError::tokenizerFailed("bundled G2P resources missing"); }

// Decodes at most the first four bytes, which is the longest UTF-8 sequence, so a long text is
// never decoded in full. Returns 0 for empty text.
char32_t firstScalar(std::string_view text) {
    if (text.empty()) return 0;
    return UnicodeText::scalars(text.substr(0, std::min<std::size_t>(text.size(), 4))).front();
}

std::string encoded(std::u32string_view scalars) {
    std::string text;
    for (const char32_t scalar : scalars) UnicodeText::appendUtf8(text, scalar);
    return text;
}

// Characters are user-perceived characters (grapheme clusters).
std::vector<std::string_view> characters(std::string_view text) {
    // Each consecutive pair of boundary offsets marks one character. Fewer than two boundaries
    // give no characters.
    const auto boundaries = UnicodeText::graphemeBoundaries(text);
    std::vector<std::string_view> result;
    for (std::size_t index = 1; index < boundaries.size(); ++index) {
        result.push_back(text.substr(boundaries[index - 1], boundaries[index] - boundaries[index - 1]));
    }
    return result;
}

std::string_view lastCharacter(std::string_view text) {
    const auto all = characters(text);
    return all.empty() ? std::string_view() : all.back();
}

// A character that is one scalar of the set.
bool inSet(std::u32string_view set, std::string_view character) {
    // A cluster of more than one scalar, such as a letter with a combining mark, never matches.
    const auto scalars = UnicodeText::scalars(character);
    return scalars.size() == 1 && set.find(scalars.front()) != std::u32string_view::npos;
}

std::string lowered(std::string_view text) {
    // ASCII text takes a byte-wise fast path; anything else goes through full Unicode lowering.
    if (!TextCharacters::isAscii(text)) return UnicodeText::lowercased(text);
    std::string result(text);
    for (char& byte : result) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
    return result;
}

std::string uppered(std::string_view text) {
    if (!TextCharacters::isAscii(text)) return UnicodeText::uppercased(text);
    std::string result(text);
    for (char& byte : result) {
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
    return result;
}

// Replaces each U+2019 with an ASCII apostrophe, so "don’t" becomes "don't". `copied` is the byte
// offset up to which the input has been copied.
std::string apostrophesFolded(std::string_view word) {
    static constexpr std::string_view curly = "\u2019";
    std::string result;
    result.reserve(word.size());
    std::size_t copied = 0;
    for (auto found = word.find(curly); found != std::string_view::npos; found = word.find(curly, copied)) {
        result.append(word.substr(copied, found - copied));
        result += '\'';
        copied = found + curly.size();
    }
    result.append(word.substr(copied));
    return result;
}

// Lower-cased, with U+2019 as an apostrophe.
std::string foldedLower(std::string_view word) { return lowered(apostrophesFolded(word)); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) result += separator;
        result += parts[index];
    }
    return result;
}

// An absent phone, meaning the clause ends here, counts as no vowel.
bool isVowel(const std::optional<std::string>& phone) { return phone && inSet(vowelScalars, *phone); }

bool isLetterCharacter(std::string_view character) { return UnicodeText::isAlphabetic(firstScalar(character)); }

// The unstressed variant, with the linking "ɹ" or flap "ɾ" that the vowel form of
// the ordinary pronunciation carries.
std::string unstressedChoice(const LuxTtsG2p::Row& row, bool nextVowel) {
    const std::string& unstr = *row.unstr;
    // The linking forms apply only when the row has a vowel form, the next phone is a vowel and
    // mid is non-empty.
    if (!row.vowel || !nextVowel || row.mid.empty()) return unstr;
    const std::string_view last = lastCharacter(row.mid);
    const bool unstrEndsWithLast = std::string_view(unstr).ends_with(last);
    if (*row.vowel == row.mid + std::string(rhotic) && unstrEndsWithLast) return unstr + std::string(rhotic);
    const std::string midStem = row.mid.substr(0, row.mid.size() - last.size());
    if (*row.vowel == midStem + "\u027E") {
        if (!unstrEndsWithLast) return unstr;
        return unstr.substr(0, unstr.size() - last.size()) + "\u027E";
    }
    return unstr;
}

// A row's variant from the word's place in the clause. `stressed` says whether a
// stressed pronunciation follows; `tookUnstressed` reports the unstressed choice.
std::string rowChoice(const LuxTtsG2p::Row& row, const LuxTtsG2p::Position& position, bool stressed,
                      bool allowStart, bool& tookUnstressed) {
    // Precedence: clause-end form, then the unstressed form, the pause form, the form before "ɹ",
    // the form before a vowel, the clause-start form, and finally mid.
    const bool nextVowel = isVowel(position.nextFirstPhone);
    // At the clause end the final form wins even over the unstressed form.
    if (position.atEnd) return row.final.value_or(row.mid);
    // The unstressed form is taken only when no stressed pronunciation follows and the next unit
    // is not behind a break.
    if (row.unstr && !stressed && !position.nextIsBreak) {
        tookUnstressed = true;
        return unstressedChoice(row, nextVowel);
    }
    if (position.nextIsBreak) return row.pause.value_or(row.mid);
    if (position.nextFirstPhone == rhotic && row.rvar) return *row.rvar;
    if (nextVowel && row.vowel) return *row.vowel;
    // selectHyph passes allowStart false, so the last part of a compound never takes the start
    // form.
    if (allowStart && position.atStart && row.start) return *row.start;
    return row.mid;
}

// Each counter holds how many more words its reading lasts. Every call uses up one word and stops
// at zero.
void countDown(LuxTtsG2p::Counters& counters) {
    if (counters.verb > 0) --counters.verb;
    if (counters.verbs > 0) --counters.verbs;
    if (counters.noun > 0) --counters.noun;
    counters.past = counters.past > 1 ? counters.past - 1 : 0;
}

// Either an item (a word or a compound) or, when item is empty, a punctuation token with its text.
// Offsets are scalar indices, end exclusive.
struct Element {
    std::optional<LuxTtsG2p::Item> item;
    std::string punctuation;
    std::size_t start = 0;
    std::size_t end = 0;
};

bool beginsWithLetter(const LuxTtsG2p::RawToken& token) {
    return UnicodeScalar::isLetterOrMark(firstScalar(token.text));
}

// The index after the last token of a hyphenated compound starting at `first`,
// or `first` when none starts there.
std::size_t compoundEnd(const std::vector<LuxTtsG2p::RawToken>& tokens, std::size_t first) {
    if (!beginsWithLetter(tokens[first])) return first;
    std::size_t end = first + 1;
    while (end + 1 < tokens.size() && tokens[end].text == "-" && tokens[end].start == tokens[end - 1].end &&
           tokens[end + 1].start == tokens[end].end && beginsWithLetter(tokens[end + 1])) {
        end += 2;
    }
    // A single word with no hyphen after it returns `first`, so callers treat it as a plain word.
    return end == first + 1 ? first : end;
}

// The tokens of scalars[from, to), their offsets counted from the text's start.
void appendTokens(std::u32string_view scalars, std::size_t from, std::size_t to,
                  std::vector<LuxTtsG2p::RawToken>& tokens) {
    // Only ASCII letters build multi-scalar words. A non-ASCII letter, a mark or any symbol
    // becomes a token of one scalar. An apostrophe continues a word but cannot start one.
    const auto isAsciiLetter = [](char32_t scalar) { return scalar <= 127 && UnicodeScalar::isLetterOrMark(scalar); };
    for (std::size_t index = from; index < to;) {
        const char32_t scalar = scalars[index];
        if (UnicodeText::isWhitespaceOrNewline(scalar)) {
            ++index;
            continue;
        }
        const std::size_t start = index++;
        if (isAsciiLetter(scalar)) {
            while (index < to && (isAsciiLetter(scalars[index]) || scalars[index] == U'\'')) ++index;
        } else if (UnicodeScalar::isDecimalDigit(scalar)) {
            while (index < to && UnicodeScalar::isDecimalDigit(scalars[index])) ++index;
        }
        // Offsets count scalars from the start of the whole text, not from the window, so they can
        // be compared across windows.
        tokens.push_back({encoded(scalars.substr(start, index - start)), start, index});
    }
}

// Where a window of about `windowSize` scalars from `from` ends: at white space,
// which no token, compound or attached mark reaches across.
std::size_t windowEnd(std::u32string_view scalars, std::size_t from) {
    // Example: if the text has 5000 scalars and a word runs across scalar 4096 up to 4100, the
    // window ends at 4100 and the next one starts there.
    constexpr std::size_t windowSize = 4096;
    std::size_t end = std::min(scalars.size(), from + windowSize);
    while (end < scalars.size() && !UnicodeText::isWhitespaceOrNewline(scalars[end])) ++end;
    return end;
}

// The element that starts at token `index`, and the index of the token after it.
std::pair<Element, std::size_t> elementAt(const std::vector<LuxTtsG2p::RawToken>& tokens, std::size_t index) {
    const auto& token = tokens[index];
    if (const auto end = compoundEnd(tokens, index); end > index) {
        std::vector<std::string> parts;
        // Steps by two to skip the hyphen tokens between the parts.
        for (std::size_t part = index; part < end; part += 2) parts.push_back(tokens[part].text);
        return {{LuxTtsG2p::Item::hyph(std::move(parts)), {}, token.start, tokens[end - 1].end}, end};
    }
    const char32_t first = firstScalar(token.text);
    if (UnicodeScalar::isLetterOrMark(first) || UnicodeScalar::isDecimalDigit(first)) {
        return {{LuxTtsG2p::Item::word(token.text), {}, token.start, token.end}, index + 1};
    }
    return {{std::nullopt, token.text, token.start, token.end}, index + 1};
}

// The lexicon entries are read separately and assigned over whatever entries readAux left in the
// data.
LuxTtsG2pData readFiles(const std::filesystem::path& lexicon, const std::filesystem::path& aux) {
    auto entries = LuxTtsG2pData::readLexicon(platform::foundation::FileSystem::readFile(lexicon));
    auto data = LuxTtsG2pData::readAux(platform::foundation::FileSystem::readFile(aux));
    data.entries = std::move(entries);
    return data;
}

LuxTtsG2pData readBundle(const ResourceBundle& bundle) {
    const auto lexicon = bundle.resource(lexiconName, lexiconExtension);
    const auto aux = bundle.resource(auxName, auxExtension);
    // Throws if either resource is absent.
    if (!lexicon || !aux) throw resourcesMissing();
    return readFiles(*lexicon, *aux);
}

// A missing bundle counts as missing resources.
const ResourceBundle& moduleBundle() {
    try {
        return ResourceBundle::module();
    } catch (const ResourceBundleError&) {
        throw resourcesMissing();
    }
}

// Collapses runs of spaces, then trims spaces and tabs at both ends.
std::string finished(const std::string& output) {
    std::string collapsed;
    collapsed.reserve(output.size());
    for (const char character : output) {
        if (character == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += character;
    }
    return std::string(UnicodeText::trimHorizontalWhitespace(collapsed));
}

}  // namespace

// ---- construction and lookup

LuxTtsG2p::LuxTtsG2p() : LuxTtsG2p(moduleBundle()) {}

LuxTtsG2p::LuxTtsG2p(const ResourceBundle& bundle) : LuxTtsG2p(readBundle(bundle)) {}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL)
    : LuxTtsG2p(readFiles(lexiconURL, auxURL)) {}

// All other constructors end here. The loaded data is never changed afterwards.
LuxTtsG2p::LuxTtsG2p(LuxTtsG2pData data) : data_(std::move(data)) {}

// Tries the exact apostrophe-folded spelling first, so case-specific entries win, and then the
// lower-cased form. Returns a pointer into data_.entries, or null when neither is present.
const LuxTtsG2p::Row* LuxTtsG2p::lookup(std::string_view word) const {
    const std::string key = apostrophesFolded(word);
    if (const auto found = data_.entries.find(key); found != data_.entries.end()) return &found->second;
    if (const auto found = data_.entries.find(lowered(key)); found != data_.entries.end()) return &found->second;
    return nullptr;
}

// ---- entry, tokens, clauses and the output string

std::string LuxTtsG2p::phonemize(std::string_view text) const {
    // Three normalizer passes in a fixed order, each over the previous one's result. Numbers
    // become words before tokenizing.
    const auto punctuated = LuxTtsEnglishNormalizer::mapPunctuations(text);
    const auto expanded = LuxTtsEnglishNormalizer::expandAbbreviations(punctuated);
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalizeNumbers(expanded));
}

// Tokenizes the whole text at once, unlike phonemizeNormalized, which works window by window.
std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view text) {
    const auto scalars = UnicodeText::scalars(text);
    std::vector<RawToken> tokens;
    appendTokens(scalars, 0, scalars.size(), tokens);
    return tokens;
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    // The text is read in windows cut at white space, and elements are made one
    // at a time: a mark needs only the end of the element before it and the start
    // of the token after it, and neither is adjacent across white space. So a long
    // text never holds all its tokens at once.
    const auto scalars = UnicodeText::scalars(text);
    OpenClause clause;
    std::string output;
    // End offset of the last element, carried across windows; empty before the first element.
    std::optional<std::size_t> previousEnd;
    std::vector<RawToken> tokens;
    for (std::size_t from = 0; from < scalars.size();) {
        const std::size_t to = windowEnd(scalars, from);
        tokens.clear();
        appendTokens(scalars, from, to, tokens);
        addElements(tokens, previousEnd, clause, output);
        from = to;
    }
    // Closes the last clause even when no closing punctuation ended it.
    closeClause(clause, output);
    return finished(output);
}

// `previousEnd` and `clause` carry over from window to window. Output grows only when a clause
// closes or a mark is written.
void LuxTtsG2p::addElements(const std::vector<RawToken>& tokens, std::optional<std::size_t>& previousEnd,
                            OpenClause& clause, std::string& output) const {
    for (std::size_t index = 0; index < tokens.size();) {
        auto [element, next] = elementAt(tokens, index);
        if (element.item) {
            clause.items.push_back(std::move(*element.item));
            clause.breakBefore.push_back(clause.pendingBreak);
            clause.pendingBreak = false;
        } else {
            // Attached means the mark touches both the element before it and the token after it.
            // The last token of a window is never attached, which is consistent because windows
            // end at white space.
            const bool attached =
                previousEnd == element.start && next < tokens.size() && tokens[next].start == element.end;
            addPunctuation(element.punctuation, attached, clause, output);
        }
        previousEnd = element.end;
        index = next;
    }
}

// Dashes act as ";". A break quote only flags a break, and other non-clause marks are dropped. "."
// or "!" inside a token run such as "a.b" is spoken, and an attached "," is dropped. Every other
// clause mark closes the clause, and an attached "?" or an ellipsis writes no mark.
void LuxTtsG2p::addPunctuation(const std::string& punctuation, bool attached, OpenClause& clause,
                               std::string& output) const {
    const std::string mark = punctuation == "\u2014" || punctuation == "\u2013" ? std::string(";") : punctuation;
    if (mark != ellipsis && !inSet(clausePunct, mark)) {
        if (inSet(breakQuotes, mark) && !clause.items.empty()) clause.pendingBreak = true;
        return;
    }
    if (attached && (mark == "." || mark == "!")) {
        clause.items.push_back(Item::literal(std::string(mark == "." ? dotLiteral : exclamationLiteral)));
        clause.breakBefore.push_back(false);
        return;
    }
    if (attached && mark == ",") return;
    closeClause(clause, output);
    if ((attached && mark == "?") || mark == ellipsis) return;
    output += mark;
    // Only these marks get a trailing space. "." "!" "?" are written bare, and finished later
    // collapses any doubled spaces.
    if (mark == "," || mark == ";" || mark == ":") output += ' ';
}

// Empty units are dropped so no doubled separators appear. The clause is reset even when it was
// empty, which also clears pendingBreak.
void LuxTtsG2p::closeClause(OpenClause& clause, std::string& output) const {
    if (!clause.items.empty()) {
        auto units = phonemizeClause(clause.items, true, clause.breakBefore);
        std::erase_if(units, [](const std::string& unit) { return unit.empty(); });
        output += joined(units, " ");
    }
    clause = {};
}

// ---- clause units and context

std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    // Grouping comes first, then a forward pass for context, then a backward pass to choose
    // pronunciations.
    const auto list = units(items, clauseInitial, breakBefore);
    return choosePronunciations(list, markContext(list, items, breakBefore), items, clauseInitial, breakBefore);
}

// A phrase with any mid-clause form is usable anywhere. A final-only phrase must end the clause. A
// start-only phrase must begin it, and with atEndOnly it must also end it.
bool LuxTtsG2p::acceptsPhrase(const PhraseEntry& entry, bool atEnd, bool atStart) const {
    if (entry.mid || entry.midcap || entry.vowel || entry.rvar) return true;
    if (atEnd && entry.final) return true;
    return atStart && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd);
}

// Groups the clause's words greedily, at each position taking the longest phrase from
// data_.phrases that is usable there. Items that are not words stay single units.
std::vector<LuxTtsG2p::Unit> LuxTtsG2p::units(const std::vector<Item>& items, bool clauseInitial,
                                              const std::vector<bool>& breakBefore) const {
    std::vector<std::string> lowerWords;
    // Non-word items get an empty key. They never enter a key anyway, because reach stops at them.
    for (const auto& item : items) lowerWords.push_back(item.kind == Item::Kind::word ? lowered(item.text()) : "");
    std::vector<Unit> result;
    for (std::size_t first = 0; first < items.size();) {
        const Item& item = items[first];
        if (item.kind != Item::Kind::word) {
            result.emplace_back(item.kind == Item::Kind::hyph ? Unit::Kind::hyph : Unit::Kind::literal, first);
            ++first;
            continue;
        }
        // The longest run a phrase may cover: words only, no break inside.
        const std::size_t limit = std::min(data_.maxPhraseLength, items.size() - first);
        std::size_t reach = 1;
        while (reach < limit && items[first + reach].kind == Item::Kind::word && !breakBefore[first + reach]) ++reach;
        // keys[k - 1] holds the first k lower-cased words joined by spaces; for "New York" that is
        // "new" and then "new york".
        std::vector<std::string> keys{lowerWords[first]};
        for (std::size_t length = 2; length <= reach; ++length) {
            keys.push_back(keys.back() + " " + lowerWords[first + length - 1]);
        }
        const PhraseEntry* entry = nullptr;
        std::size_t length = reach;
        // Tries the longest span first and goes down to two words; a single word is never looked
        // up as a phrase.
        for (; length >= 2; --length) {
            const auto found = data_.phrases.find(keys[length - 1]);
            if (found != data_.phrases.end() &&
                acceptsPhrase(found->second, first + length == items.size(), clauseInitial && first == 0)) {
                entry = &found->second;
                break;
            }
        }
        // Without an accepted phrase the unit covers just the one word.
        const std::size_t covered = entry ? length : 1;
        result.emplace_back(entry ? Unit::Kind::phrase : Unit::Kind::word, first, covered, entry);
        first += covered;
    }
    return result;
}

// Forward pass. Counters carry across the whole clause. wordCount counts items since the last
// break or pause, and a break resets it.
LuxTtsG2p::Context LuxTtsG2p::markContext(const std::vector<Unit>& units, const std::vector<Item>& items,
                                          const std::vector<bool>& breakBefore) const {
    Context context{std::vector<std::optional<std::string>>(units.size()), std::vector<bool>(units.size())};
    Counters counters;
    std::size_t wordCount = 0;
    for (std::size_t index = 0; index < units.size(); ++index) {
        const Unit& unit = units[index];
        if (breakBefore[unit.start]) wordCount = 0;
        if (unit.kind == Unit::Kind::word) {
            const std::string& text = items[unit.start].text();
            // The key comes from the counters before this word updates them, so it reflects only
            // the words before it.
            context.homographKeys[index] = counters.homographKey(text);
            // A pause word is marked only after at least two items since the last pause or break,
            // and only when it is not the clause's last item. Marking it resets the count.
            if (data_.pauseWords.contains(lowered(text)) && wordCount >= 2 && unit.start + 1 != items.size()) {
                context.pauseMarks[index] = true;
                wordCount = 0;
            }
        }
        // Every word a phrase covers updates the counters. Items of a pause-marked unit do not add
        // to wordCount.
        for (std::size_t item = unit.start; item < unit.start + unit.length; ++item) {
            if (items[item].kind == Item::Kind::word) applyContextWord(counters, items[item].text());
            if (!context.pauseMarks[index]) ++wordCount;
        }
    }
    return context;
}

// Example: a verb-flagged word sets verb to 2, and countDown lowers it to 1, so only the next word
// gets "verb". A flag in verbextend skips that countDown, and the reading then lasts two words. A
// past flag gives 3 minus 1, which covers two following words.
void LuxTtsG2p::applyContextWord(Counters& counters, std::string_view word) const {
    const auto flag = flagWord(word);
    if (!flag) {
        countDown(counters);
        return;
    }
    if (data_.pastf.contains(*flag)) {
        counters = {0, counters.verbs, 0, 3};
    } else if (data_.verbf.contains(*flag)) {
        counters = {2, 0, 0, counters.past};
    } else if (data_.verbsf.contains(*flag)) {
        counters = {0, 2, 0, 0};
    } else if (data_.nounf.contains(*flag)) {
        counters = {0, 0, 2, 0};
    }
    if (!data_.verbextend.contains(*flag)) countDown(counters);
}

// Precedence: verb, then verbs (only for tokens ending in "s"), then past, then noun.
std::optional<std::string> LuxTtsG2p::Counters::homographKey(std::string_view token) const {
    if (verb > 0) return "verb";
    if (verbs > 0 && lowered(token).ends_with('s')) return "verb";
    if (past > 0) return "past";
    if (noun > 0) return "noun";
    return std::nullopt;
}

// A lower-case "i" gets no flag, while "I" maps to "i". "don't" becomes "do", "we'll" becomes
// "will", "they've" becomes "have", and every "'s", including a possessive such as "John's",
// becomes "is".
std::optional<std::string> LuxTtsG2p::flagWord(std::string_view word) const {
    const std::string folded = foldedLower(word);
    if (folded == "i" && word != "I") return std::nullopt;
    for (const auto& [contraction, base] : contractionBase) {
        if (folded == contraction) return std::string(base);
    }
    const std::string_view view = folded;
    if (view.ends_with("n't")) return std::string(view.substr(0, view.size() - 3));
    if (view.ends_with("'ll")) return "will";
    if (view.ends_with("'ve")) return "have";
    if (view.ends_with("'s")) return "is";
    return folded;
}

// ---- pronunciation choice

std::vector<std::string> LuxTtsG2p::choosePronunciations(const std::vector<Unit>& units, const Context& context,
                                                         const std::vector<Item>& items, bool clauseInitial,
                                                         const std::vector<bool>& breakBefore) const {
    std::vector<std::string> result(units.size());
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false;
    bool recentStress = false;
    bool laterStress = false;
    // Walks backward so each unit knows the first phone of the unit after it and whether a break
    // separates them.
    for (std::size_t index = units.size(); index-- > 0;) {
        const Unit& unit = units[index];
        const Position position{unit.start + unit.length == items.size(), clauseInitial && unit.start == 0,
                                nextFirstPhone, nextIsBreak};
        std::string pronunciation;
        switch (unit.kind) {
            case Unit::Kind::word:
                pronunciation = chooseWord(items[unit.start].text(), context.homographKeys[index], position, recentStress);
                break;
            case Unit::Kind::phrase: {
                std::vector<std::string> tokens;
                for (std::size_t item = unit.start; item < unit.start + unit.length; ++item) {
                    tokens.push_back(items[item].text());
                }
                pronunciation = selectPhrase(*unit.entry, tokens, position);
                break;
            }
            case Unit::Kind::hyph:
                // A compound sees whether any primary stress occurs later in the clause.
                // recentStress then follows laterStress, so a compound undoes a clear made by an
                // earlier-chosen word.
                pronunciation = selectHyph(items[unit.start].texts, context.homographKeys[index], position, laterStress);
                recentStress = laterStress;
                break;
            case Unit::Kind::literal: pronunciation = items[unit.start].text(); break;
        }
        // Any primary stress sets both flags for the units to the left.
        if (pronunciation.find(primaryStress) != std::string::npos) recentStress = laterStress = true;
        nextFirstPhone = firstPhone(pronunciation);
        // The unit to the left sees a break when this unit is pause-marked or a break quote
        // precedes it.
        nextIsBreak = context.pauseMarks[index] || breakBefore[unit.start];
        result[index] = std::move(pronunciation);
    }
    return result;
}

// True for text of two or more characters, all letters, unchanged by upper-casing and not listed
// in allcapsWords, so "FBI" qualifies and "A" does not.
bool LuxTtsG2p::readsAsLetters(std::string_view text) const {
    const auto all = characters(text);
    return all.size() > 1 && uppered(text) == text && std::all_of(all.begin(), all.end(), isLetterCharacter) &&
           !data_.allcapsWords.contains(lowered(text));
}

// Order of choice: spelled letters, then the homograph reading for the context key, then a lexicon
// row variant, and finally oovPron.
std::string LuxTtsG2p::chooseWord(std::string_view text, const std::optional<std::string>& key,
                                  const Position& position, bool& recentStress) const {
    if (readsAsLetters(text)) return spellLetters(text);
    if (key) {
        if (const auto word = data_.homographs.find(lowered(text)); word != data_.homographs.end()) {
            if (const auto found = word->second.find(*key); found != word->second.end()) return found->second;
        }
    }
    const Row* row = lookup(text);
    if (!row) return oovPron(text);
    bool tookUnstressed = false;
    auto pronunciation = rowChoice(*row, position, recentStress, true, tookUnstressed);
    if (tookUnstressed) recentStress = false;
    return pronunciation;
}

std::string LuxTtsG2p::selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens,
                                    const Position& position) const {
    // Tests only the first scalar of the first token.
    const bool capFirst = !tokens.empty() && UnicodeScalar::isUppercase(firstScalar(tokens.front()));
    if (position.atStart && capFirst && entry.startcap) return *entry.startcap;
    if (position.atStart && entry.start) return *entry.start;
    if (position.atEnd && entry.final) return *entry.final;
    if (position.nextFirstPhone && !position.atEnd && !position.nextIsBreak) {
        if (position.nextFirstPhone == rhotic && entry.rvar) return *entry.rvar;
        if (isVowel(position.nextFirstPhone) && entry.vowel) return *entry.vowel;
    }
    // At the clause end without a final form, the phrase is built word by word, with the last word
    // in its final form.
    if (position.atEnd) return composePhrase(tokens, true);
    if (capFirst && entry.midcap) return *entry.midcap;
    if (entry.mid) return *entry.mid;
    return composePhrase(tokens, position.atEnd);
}

// Missing words go through oovPron; the others use mid, except the last word at the clause end,
// which uses its final form when it has one.
std::string LuxTtsG2p::composePhrase(const std::vector<std::string>& tokens, bool atEnd) const {
    std::vector<std::string> readings;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const Row* row = lookup(tokens[index]);
        if (!row) {
            readings.push_back(oovPron(tokens[index]));
        } else {
            readings.push_back(atEnd && index + 1 == tokens.size() ? row->final.value_or(row->mid) : row->mid);
        }
    }
    return joined(readings, " ");
}

// A compound listed whole in the lexicon is treated as one word. A copy of the stress flag is
// used, so the caller's laterStress stays unchanged. Otherwise the parts before the last are
// joined without spaces in their mid forms.
std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag,
                                  const Position& position, bool stressedAfter) const {
    const std::string whole = joined(parts, "-");
    if (lookup(whole)) {
        bool stressed = stressedAfter;
        return chooseWord(whole, flag, position, stressed);
    }
    std::string result;
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
        const Row* row = lookup(parts[index]);
        result += row ? row->mid : oovPron(parts[index]);
    }
    const std::string& last = parts.back();
    if (readsAsLetters(last)) return result + spellLetters(last);
    const Row* row = lookup(last);
    if (!row) return result + oovPron(last);
    bool tookUnstressed = false;
    // The unstressed report is not used here; the caller resets recentStress itself.
    return result + rowChoice(*row, position, stressedAfter, false, tookUnstressed);
}

// Skips stress marks, so "ˈæt" gives "æ". Returns empty for empty text or text made only of marks.
std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
    for (const auto character : characters(pronunciation)) {
        if (!inSet(stressMarks, character)) return std::string(character);
    }
    return std::nullopt;
}

// ---- words missing from the lexicon and letter names

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    const std::string folded = foldedLower(word);
    const std::string_view view = folded;
    for (const std::string_view ending : {std::string_view("'s"), std::string_view("s'")}) {
        if (!view.ends_with(ending)) continue;
        // Example: "cat's" looks up "cat" and returns its mid form with the suffix from suffixS.
        if (const Row* row = lookup(view.substr(0, view.size() - ending.size()))) return suffixS(row->mid);
    }
    if (view.ends_with('s')) {
        if (const Row* row = lookup(view.substr(0, view.size() - 1))) return suffixS(row->mid);
    }
    if (characters(word).size() > 1 && uppered(word) == word && word.find('\'') == std::string_view::npos) {
        return spellLetters(word);
    }
    const auto parts = camelParts(word);
    if (parts.size() < 2) return spellLetters(word);
    std::vector<std::string> readings;
    for (const auto& part : parts) readings.push_back(readingOf(part));
    return joined(readings, " ");
}

// A single-letter part is named with primary stress; any longer part is looked up or handled by
// oovPron.
std::string LuxTtsG2p::readingOf(std::string_view part) const {
    if (characters(part).size() == 1 && isLetterCharacter(part)) return letterName(lowered(part), primaryStress);
    const Row* row = lookup(part);
    return row ? row->mid : oovPron(part);
}

std::string LuxTtsG2p::letterName(std::string_view letter, std::string_view mark) const {
    const auto found = data_.letters.find(letter);
    // A letter missing from the table gives an empty name, so the result is only the stress mark.
    return letterNameWithStress(found == data_.letters.end() ? std::string_view() : std::string_view(found->second),
                                mark);
}

// Example: a final "s" adds "ɪz", a final "t" adds "s", and a final vowel adds "z". Empty input
// stays empty.
std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
    if (pronunciation.empty()) return std::string(pronunciation);
    const std::string_view last = lastCharacter(pronunciation);
    if (inSet(sibilant, last)) return std::string(pronunciation) + "\u026Az";
    if (inSet(voiceless, last)) return std::string(pronunciation) + "s";
    return std::string(pronunciation) + "z";
}

// Characters that are not letters, such as digits or apostrophes, are skipped. The last letter
// gets primary stress and the others secondary.
std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    const std::string lower = lowered(word);
    std::vector<std::string_view> letters;
    for (const auto character : characters(lower)) {
        if (isLetterCharacter(character)) letters.push_back(character);
    }
    std::string result;
    for (std::size_t index = 0; index < letters.size(); ++index) {
        result += letterName(letters[index], index + 1 == letters.size() ? primaryStress : secondaryStress);
    }
    return result;
}

// Drops any stress marks already in the name and puts `mark` before its first vowel, so "bi"
// becomes "bˈi". A name without a vowel gets the mark in front.
std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::string result;
    bool marked = false;
    for (const auto character : characters(name)) {
        if (inSet(stressMarks, character)) continue;
        if (!marked && inSet(vowelScalars, character)) {
            result += mark;
            marked = true;
        }
        result += character;
    }
    return marked ? result : std::string(mark) + result;
}

// Example: "HTMLParser" gives "HTML" and "Parser", "iPhone" gives "i" and "Phone", and "ABC" stays
// whole. A digit starts its own part and takes only lower-case letters and apostrophes after it.
std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const auto all = characters(word);
    const auto isUpper = [](std::string_view character) { return UnicodeScalar::isUppercase(firstScalar(character)); };
    const auto continuesPart = [](std::string_view character) {
        return character == "'" || UnicodeScalar::isLowercase(firstScalar(character));
    };
    std::vector<std::string> parts;
    std::size_t index = 0;
    const auto takePart = [&](std::size_t start) {
        std::string part(all[start]);
        for (index = start + 1; index < all.size() && continuesPart(all[index]); ++index) part += all[index];
        parts.push_back(std::move(part));
    };
    while (index < all.size()) {
        if (!isUpper(all[index])) {
            takePart(index);
            continue;
        }
        std::size_t runEnd = index + 1;
        while (runEnd < all.size() && isUpper(all[runEnd])) ++runEnd;
        std::string run;
        for (std::size_t character = index; character < runEnd; ++character) run += all[character];
        if (runEnd < all.size() && continuesPart(all[runEnd])) {
            // The last capital of the run starts the next word, so it is left out of the run's
            // part.
            if (runEnd - index > 1) parts.push_back(run.substr(0, run.size() - all[runEnd - 1].size()));
            takePart(runEnd - 1);
            continue;
        }
        parts.push_back(std::move(run));
        index = runEnd;
    }
    return parts;
}

}  // namespace tessaro
