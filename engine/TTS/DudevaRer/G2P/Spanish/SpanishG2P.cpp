/*
 * Converts a Spanish text into one phoneme string. The text is NFC-normalized and its quotes and
 * apostrophes rewritten, then split into word and punctuation tokens. Each word is lowercased,
 * classed as a word or an acronym, and given a stress level from the function-word lists and the
 * token after it. phonemize then spells acronyms, takes lexicon pronunciations for primarily
 * stressed words and the word rules otherwise, and adapts each word to `previous`, the last phone
 * of the word before, which a pause mark resets; the word before may also have its final n or d
 * rewritten. join glues the entries with spaces and attaches the punctuation.
 */
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishG2P.hpp"

#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/StressMarks.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tessaro::SpanishG2P {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

enum class ItemKind { word, acronym, punctuation };

// A classified token. For punctuation `text` is the character as it stands and `stress` is not
// read; for words `text` is lowercased.
struct Item {
    ItemKind kind;
    std::string text;
    Stress stress;
};

template <std::size_t size>
bool contains(const std::array<std::string_view, size>& table, std::string_view text) {
    return std::find(table.begin(), table.end(), text) != table.end();
}

// Function words that get no stress mark, unless a pause mark follows them.
constexpr std::array<std::string_view, 34> unstressedWords{
    "de", "la", "el", "en", "que", "y", "los", "a", "las", "se", "del", "con", "su", "por", "o", "al", "sus",
    "si", "lo", "le", "sin", "tras", "e", "quien", "u", "nos", "mis", "me", "te", "mi", "tu", "tus", "les", "os"};
// Words that get a secondary mark instead of a primary one, with the same exception before a pause
// mark.
constexpr std::array<std::string_view, 21> secondaryWords{
    "para",  "como",  "entre", "pero", "cuando", "sobre",    "desde",    "hacia",   "hasta",    "quienes", "bajo",
    "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
// A word before one of these keeps primary stress, and passing one resets `previous` in phonemize,
// so the next word starts as if at the start of the text and its first b, d or ɡ does not lenite.
constexpr std::array<std::string_view, 15> pauseMarks{",", ".", "!", "?", ";", ":", "—", "…",
                                                      "(", ")", "«", "»", "\"", "“", "”"};
// Closing marks, pulled onto the text before them with a space after.
constexpr std::array<std::string_view, 10> attachLeft{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
// Opening marks, joined to the word after them with no space.
constexpr std::array<std::string_view, 5> attachRight{"¿", "¡", "(", "«", "“"};
// Lowercase letters and their names; a letter missing here keeps a word from being an acronym and
// is skipped by spell.
constexpr std::array<std::pair<char32_t, std::string_view>, 27> letterNames{{
    {U'a', "a"},   {U'b', "be"},   {U'c', "ce"},  {U'd', "de"},  {U'e', "e"},   {U'f', "efe"},   {U'g', "ge"},
    {U'h', "ache"}, {U'i', "i"},   {U'j', "jota"}, {U'k', "ka"},  {U'l', "ele"}, {U'm', "eme"},   {U'n', "ene"},
    {U'ñ', "eñe"}, {U'o', "o"},    {U'p', "pe"},  {U'q', "cu"},  {U'r', "ere"}, {U's', "ese"},   {U't', "te"},
    {U'u', "u"},   {U'v', "uve"},  {U'w', "uvedoble"}, {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"},
}};
// A preceding phone from this set keeps b, d and ɡ as stops, as in "ambos".
constexpr std::u32string_view nasals = U"mnɲŋ";
// Next phones that let d and ɡ lenite; they include the single symbols the word rules write for
// falling diphthongs.
constexpr std::u32string_view vocalicPhones = U"aeiouɛIAWOɪʊ";
constexpr std::u32string_view lenitionContext = U"ɾlwjr";

// An absent scalar counts as outside every set.
bool isIn(std::u32string_view set, std::optional<char32_t> scalar) {
    return scalar && set.find(*scalar) != std::u32string_view::npos;
}

// The name of a character that is one Spanish letter.
std::optional<std::string_view> letterName(std::string_view character) {
    // A character of more than one scalar gets no name.
    const auto scalars = UnicodeText::scalars(character);
    if (scalars.size() != 1) return std::nullopt;
    for (const auto& [letter, name] : letterNames) {
        if (letter == scalars.front()) return name;
    }
    return std::nullopt;
}

// NFC comes first, so precomposed letters such as ñ are single scalars for the tables. An
// apostrophe becomes a space so that tokenize splits there: "l'agua" gives the words "l" and
// "agua".
std::string prepared(std::string_view text) {
    std::string result;
    for (const char32_t scalar : UnicodeText::scalars(UnicodeText::normalizeNfc(text))) {
        UnicodeText::appendUtf8(result, scalar == U'«' ? U'“' : scalar == U'»' ? U'”' : scalar == U'\'' ? U' ' : scalar);
    }
    return result;
}

// The pause check comes first, so "para" before "," is primary, while "para" before "ti" is
// secondary.
Stress wordStress(const std::string& lowered, std::string_view following) {
    if (contains(pauseMarks, following)) return Stress::primary;
    if (contains(unstressedWords, lowered)) return Stress::none;
    if (contains(secondaryWords, lowered)) return Stress::secondary;
    return Stress::primary;
}

std::vector<Item> items(const std::vector<Token>& tokens) {
    std::vector<Item> result;
    result.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (!token.isWord) {
            result.push_back({ItemKind::punctuation, token.text, Stress::primary});
            continue;
        }
        // After the last token a word counts as followed by ".", so a text-final function word
        // keeps primary stress.
        const std::string_view following = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
        // isAcronym is asked about the original casing; only the lowercased text is kept.
        auto lowered = UnicodeText::lowercased(token.text);
        const auto stress = wordStress(lowered, following);
        result.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, std::move(lowered), stress});
    }
    return result;
}

std::optional<char32_t> lastScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return UnicodeText::scalars(text).back();
}

// A word-final n or d of the word before takes the place or the friction of
// what this word begins with.
void assimilateBoundary(std::string& before, char32_t first) {
    // n and d are single ASCII bytes, so back() is the whole phone. n becomes m before p or b, or
    // the two-byte ŋ before ɡ or x, which needs replace: "kon" before "paθ" becomes "kom".
    if (before.ends_with('n')) {
        if (first == U'p' || first == U'b') before.back() = 'm';
        else if (first == U'ɡ' || first == U'x') before.replace(before.size() - 1, 1, "ŋ");
    } else if (before.ends_with('d') && std::u32string_view(U"aeiou").find(first) != std::u32string_view::npos) {
        // A final d becomes ð only before a plain vowel phone a, e, i, o or u.
        before.replace(before.size() - 1, 1, "ð");
    }
}

// Returns a string because p can turn into two scalars. With no previous phone (start of text or
// after a pause) or a nasal before it, b, d and ɡ stay stops.
std::string allophone(char32_t c, std::optional<char32_t> previous, std::optional<char32_t> next) {
    const bool blocked = !previous || isIn(nasals, previous);
    const bool voicedContext = next && (isIn(vocalicPhones, next) || isIn(lenitionContext, next));
    std::string result;
    switch (c) {
        // b lenites even when nothing follows it, but not before t: "obtener" keeps its b.
        case U'b': UnicodeText::appendUtf8(result, !blocked && next != U't' ? U'β' : c); break;
        // d and ɡ need a following vowel, glide or liquid, so a word-final d stays a stop here,
        // while "nada" gives ð.
        case U'd': UnicodeText::appendUtf8(result, !blocked && voicedContext ? U'ð' : c); break;
        case U'ɡ': UnicodeText::appendUtf8(result, !blocked && voicedContext ? U'ɣ' : c); break;
        // n takes the place of the next phone: m before b, p or f, and ŋ before ɡ or x.
        case U'n':
            UnicodeText::appendUtf8(result, next == U'b' || next == U'p' || next == U'f' ? U'm'
                                            : next == U'ɡ' || next == U'x'               ? U'ŋ'
                                                                                         : c);
            break;
        case U'p': result = next == U't' ? "pː" : "p"; break;
        default: UnicodeText::appendUtf8(result, c);
    }
    return result;
}

}  // namespace

// Each character is classed by its first scalar. Anything that is not alphabetic ends the current
// word, so digits and "_" split words even though they are dropped: "abc1def" gives "abc" and
// "def".
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        const char32_t first = TextCharacters::firstScalar(character);
        if (UnicodeText::isAlphabetic(first)) {
            word += character;
            return;
        }
        // exchange moves the word out and leaves it empty for the next run.
        if (!word.empty()) tokens.push_back({std::exchange(word, {}), true});
        if (UnicodeScalar::isWhiteSpace(first) || UnicodeScalar::hasNumericType(first) || character == "_") return;
        tokens.push_back({std::string(character), false});
    });
    if (!word.empty()) tokens.push_back({std::move(word), true});
    return tokens;
}

bool isAcronym(std::string_view word) {
    const auto lowered = UnicodeText::lowercased(word);
    // Rejects a word with any lowercase letter, and a word with no uppercase letter at all.
    if (UnicodeText::uppercased(word) != word || lowered == word) return false;
    const auto characters = TextCharacters::characters(lowered);
    // Every letter must have a name, which also rules out characters of several scalars.
    for (const auto character : characters) {
        if (!letterName(character)) return false;
    }
    const auto isVowelOrY = [](std::string_view character) {
        // front() exists because letterName accepted only single-scalar characters.
        const char32_t letter = UnicodeText::scalars(character).front();
        return isVowelLetter(letter) || letter == U'y';
    };
    // A lone vowel or "y" is a word; a lone consonant is a letter to spell.
    if (characters.size() == 1) return !isVowelOrY(characters.front());
    // "PP" is spelled, while "ONU", which has vowels, is read as a word.
    if (characters.size() > 5) return false;
    return std::none_of(characters.begin(), characters.end(), isVowelOrY);
}

std::string spell(std::string_view word) {
    std::vector<std::string> names;
    TextCharacters::forEachCharacter(UnicodeText::lowercased(word), [&](std::string_view character) {
        // Each name is phonemized on its own with primary stress; characters without a name are
        // skipped.
        if (const auto name = letterName(character)) names.push_back(phonemizeWord(*name, Stress::primary));
    });
    std::string spelled;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Every mark of all but the last name becomes ˌ, so the final letter carries the main
        // stress: "PP" gives "pˌepˈe".
        if (i + 1 < names.size()) {
            // ˈ and ˌ are both two bytes in UTF-8, so the length stays the same and the search can
            // resume at `at`, which now holds ˌ.
            for (std::size_t at = names[i].find("ˈ"); at != std::string::npos; at = names[i].find("ˈ", at)) {
                names[i].replace(at, std::string_view("ˈ").size(), "ˌ");
            }
        }
        spelled += names[i];
    }
    return spelled;
}

std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const auto scalars = UnicodeText::scalars(phones);
    std::string result;
    bool processedOne = false;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        // Marks are copied and skipped when looking for the next phone, so a mark between d and a
        // vowel does not stop lenition. With `firstPhoneOnly`, every scalar after the first phone
        // is copied as it is.
        if (StressMarks::isMark(c) || (firstPhoneOnly && processedOne)) {
            UnicodeText::appendUtf8(result, c);
            continue;
        }
        std::optional<char32_t> next;
        for (std::size_t k = i + 1; k < scalars.size() && !next; ++k) {
            if (!StressMarks::isMark(scalars[k])) next = scalars[k];
        }
        const auto replaced = allophone(c, previous, next);
        result += replaced;
        // `previous` follows the output, so the phone just rewritten is the one the next phone
        // sees.
        previous = lastScalar(replaced);
        processedOne = true;
    }
    return result;
}

std::string stripStress(std::string_view phones) { return StressMarks::stripped(phones); }

std::string join(const std::vector<OutputEntry>& entries) {
    std::string result;
    for (const auto& entry : entries) {
        // A closing mark first drops the spaces before it: "hola" then "," gives "hola, ".
        if (!entry.isWord && contains(attachLeft, entry.text)) {
            while (result.ends_with(' ')) result.pop_back();
            result += entry.text + " ";
        } else if (!entry.isWord && contains(attachRight, entry.text)) {
            result += entry.text;
        } else {
            result += entry.text + " ";
        }
    }
    const auto trimmed = [](char byte) { return byte == ' ' || byte == '\t'; };
    const auto begin = std::find_if_not(result.begin(), result.end(), trimmed);
    const auto end = std::find_if_not(result.rbegin(), result.rend(), trimmed).base();
    // For a result of spaces only, begin lies past end, so the empty string is returned.
    return begin < end ? std::string(begin, end) : std::string();
}

std::string phonemize(std::string_view text, const DudevaRerLexicon& lexicon) {
    std::vector<OutputEntry> entries;
    std::optional<char32_t> previous;
    for (const auto& item : items(tokenize(prepared(text)))) {
        if (item.kind == ItemKind::punctuation) {
            entries.push_back({false, item.text});
            // Punctuation outside pauseMarks, such as "¿" or "¡", leaves `previous` as it was.
            if (contains(pauseMarks, item.text)) previous.reset();
            continue;
        }
        std::string phones;
        bool firstPhoneOnly = false;
        if (item.kind == ItemKind::acronym) {
            phones = spell(item.text);
        } else if (const auto known = item.stress == Stress::primary ? lexicon.lookup(item.text) : std::nullopt) {
            phones = *known;
            firstPhoneOnly = true;
        } else {
            // The conjunction "y" becomes the bare phone "i", with no mark, whatever its stress.
            phones = item.text == "y" ? "i" : phonemizeWord(item.text, item.stress);
        }
        auto out = applyAllophones(phones, previous, firstPhoneOnly);
        const auto bare = stripStress(out);
        // Needs a word before with no pause since. The stripped phones are used so that the first
        // scalar is a phone, not a mark.
        if (previous && !entries.empty() && entries.back().isWord && !bare.empty()) {
            assimilateBoundary(entries.back().text, UnicodeText::scalars(bare).front());
        }
        entries.push_back({true, std::move(out)});
        // A word with no phones leaves `previous` from the word before.
        if (!bare.empty()) previous = lastScalar(bare);
    }
    return join(entries);
}

}  // namespace tessaro::SpanishG2P
