/*
 * Builds a word-to-tokens lexicon with NFC keys. Each token is either a pinyin syllable with a
 * tone, or an '@'-prefixed run of the voice's symbols. Text is read line by line: the word comes
 * first, then its tokens; blank lines and '#' lines are skipped, and a repeated word is an error.
 * Tokens that come from text or from the string map are checked against MandarinBopomofoMap before
 * they are stored. The character count of the longest key is cached, so `longestMatch` only tries
 * prefixes that could match. Every error is thrown as DudevaRerError inputProcessingFailed.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <set>

namespace tessaro {
namespace {

using platform::text::UnicodeText;
using Token = MandarinCustomLexicon::Token;

[[noreturn]] void fail(std::string message) {
    throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed, std::move(message));
}

// Every character of the voice's symbols, the tone digits and the punctuation it takes.
const std::set<std::string, std::less<>>& allowedBopomofoCharSet() {
    // Each symbol is split into single characters, so an '@' token can be checked one character at
    // a time.
    static const std::set<std::string, std::less<>> characters = [] {
        std::set<std::string, std::less<>> set;
        const auto addCharacters = [&set](std::string_view text) {
            TextCharacters::forEachCharacter(text, [&set](std::string_view character) { set.emplace(character); });
        };
        for (const auto& [initial, symbol] : MandarinBopomofoMap::initialMap()) addCharacters(symbol);
        for (const auto& [final, symbol] : MandarinBopomofoMap::finalMap()) addCharacters(symbol);
        addCharacters("12345");
        for (const auto& punctuation : MandarinBopomofoMap::allowedPunctuation()) addCharacters(punctuation);
        return set;
    }();
    return characters;
}

Token parseToken(std::string_view token, const std::string& word) {
    if (token.empty()) fail("MandarinCustomLexicon: '" + word + "' has an empty token");
    // '@' tokens are normalized to NFC and then checked character by character. The first
    // character not in the set aborts with a message that names it.
    if (token.starts_with('@')) {
        const std::string symbols = UnicodeText::normalizeNfc(token.substr(1));
        if (symbols.empty()) fail("MandarinCustomLexicon: '" + word + "' has a bare '@' token");
        TextCharacters::forEachCharacter(symbols, [&word](std::string_view character) {
            if (!allowedBopomofoCharSet().contains(character)) {
                fail("MandarinCustomLexicon: '" + word + "' bopomofo token contains char '" + std::string(character) +
                     "' that is not in the v1.1-zh vocab");
            }
        });
        return MandarinCustomLexicon::Bopomofo{symbols};
    }
    auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable) {
        fail("MandarinCustomLexicon: '" + word + "' has invalid pinyin token '" + std::string(token) +
             "' (expected base+tone-digit, e.g. 'zi4')");
    }
    // Encoding is tried only as a check, with no r-colouring, and its result is thrown away. The
    // token stores the parsed syllable.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
        fail("MandarinCustomLexicon: '" + word + "' token '" + std::string(token) +
             "' parsed but MandarinBopomofoMap can't encode it");
    }
    return *std::move(syllable);
}

std::vector<Token> parseTokens(const std::string& word, const std::vector<std::string>& tokens) {
    if (word.empty()) fail("MandarinCustomLexicon: empty word");
    if (tokens.empty()) fail("MandarinCustomLexicon: '" + word + "' has no tokens");
    std::vector<Token> parsed;
    parsed.reserve(tokens.size());
    // Tokens are parsed in order, so the first bad one is the one reported.
    for (const auto& token : tokens) parsed.push_back(parseToken(token, word));
    return parsed;
}

// Characters are counted in `TextCharacters` units, not bytes, which are the same units that
// `longestMatch` steps through.
std::int64_t characterCount(std::string_view text) {
    std::int64_t count = 0;
    TextCharacters::forEachCharacter(text, [&count](std::string_view) { ++count; });
    return count;
}

std::int64_t longestKey(const MandarinCustomLexicon::Entries& entries) {
    std::int64_t longest = 0;
    // An empty lexicon gives 0.
    for (const auto& [word, tokens] : entries) longest = std::max(longest, characterCount(word));
    return longest;
}

// Fields split at runs of white space, the ideographic space included.
std::vector<std::string> fieldsOf(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    TextCharacters::forEachCharacter(line, [&](std::string_view character) {
        if (platform::text::UnicodeScalar::isWhiteSpace(TextCharacters::firstScalar(character))) {
            if (!field.empty()) fields.push_back(std::move(field));
            field.clear();
        } else {
            field.append(character);
        }
    });
    if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

// The lines of the text, each without its line end: LF, or CR LF as an editor shows it.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        // A trailing newline yields a final empty line, and empty text yields one empty line;
        // `parse` skips both.
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A CR is removed only before an LF, so a lone CR stays inside its line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

}  // namespace

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) {
    // Keys that become equal after NFC overwrite each other, and the last one wins. Tokens here
    // are stored as given, without checks.
    for (auto& [word, tokens] : entries) entries_.insert_or_assign(UnicodeText::normalizeNfc(word), std::move(tokens));
    maxKeyCharCount_ = longestKey(entries_);
}

MandarinCustomLexicon::MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries) {
    for (const auto& [word, tokens] : entries) {
        // Map order decides which of two keys that normalize alike is kept: the later one wins.
        const std::string key = UnicodeText::normalizeNfc(TextCharacters::wellFormed(word));
        entries_.insert_or_assign(key, parseTokens(key, tokens));
    }
    maxKeyCharCount_ = longestKey(entries_);
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view input) {
    const std::string text = TextCharacters::wellFormed(input);
    Entries entries;
    const auto lines = linesOf(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Line numbers in messages count from 1.
        const std::string lineNumber = std::to_string(index + 1);
        // Trimming comes before the '#' test, so indented comments are skipped too.
        const std::string_view trimmed = UnicodeText::trimHorizontalWhitespace(lines[index]);
        if (trimmed.empty() || trimmed.starts_with('#')) continue;
        auto fields = fieldsOf(trimmed);
        if (fields.size() < 2) {
            fail("MandarinCustomLexicon: line " + lineNumber + " has no tokens: '" + std::string(trimmed) + "'");
        }
        const std::string word = UnicodeText::normalizeNfc(fields.front());
        // Words are compared after NFC, so two spellings of the same word count as a duplicate.
        if (entries.contains(word)) fail("MandarinCustomLexicon: duplicate word '" + word + "' on line " + lineNumber);
        fields.erase(fields.begin());
        // Checked line by line, so the first bad line in the file is the one reported.
        entries.emplace(word, parseTokens(word, fields));
    }
    return MandarinCustomLexicon(std::move(entries));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& file) {
    const std::string bytes = platform::foundation::FileSystem::readFile(file);
    // Invalid UTF-8 is reported with the file's path here, before any parsing.
    if (!UnicodeText::isValidUtf8(bytes)) fail("MandarinCustomLexicon: file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    // One shared empty instance, built on first use.
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

// On a shared word, `other`'s tokens replace this lexicon's; neither input is changed.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    Entries entries = entries_;
    for (const auto& [word, tokens] : other.entries_) entries.insert_or_assign(word, tokens);
    return MandarinCustomLexicon(std::move(entries));
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(const std::vector<std::string>& characters,
                                                                                 std::size_t from) const {
    if (entries_.empty() || from >= characters.size()) return std::nullopt;
    // Example: with 10 characters, `from` at 8 and a longest key of 4 characters, only lengths 2
    // and 1 are tried.
    const std::size_t longest = std::min(characters.size() - from, static_cast<std::size_t>(maxKeyCharCount_));
    for (std::size_t length = longest; length >= 1; --length) {
        std::string key;
        for (std::size_t index = from; index < from + length; ++index) key += characters[index];
        // The joined characters are normalized, so they match keys stored in NFC.
        const auto found = entries_.find(UnicodeText::normalizeNfc(key));
        if (found != entries_.end()) return Match{static_cast<std::int64_t>(length), found->second};
    }
    return std::nullopt;
}

}  // namespace tessaro
