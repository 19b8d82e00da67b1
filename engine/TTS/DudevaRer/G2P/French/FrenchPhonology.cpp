/*
 * Turns French text into one phoneme string. The text is normalized, then tokenized into word
 * tokens and mark tokens, each remembering whether whitespace preceded it. Each word token becomes
 * an Item through a fixed-phrase table, acronym spelling, elision prefixes, hyphenated compounds
 * and a stress class taken from word lists. Liaison is then applied to every word whose next word
 * opens with a vowel sound. join lays the parts out with spaces.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchPhonology.hpp"

#include "engine/TTS/DudevaRer/G2P/French/FrenchIpaMapping.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchLiaison.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tessaro::FrenchPhonology {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

struct Phrase {
    std::vector<std::string_view> words;
    std::string_view phonemes;
};

// Phrases are tried in table order, and the first whose words all match wins.
const std::array<Phrase, 5>& phrases() {
    static const std::array<Phrase, 5> table{{
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"},
        {{"parce", "que"}, "paʁskˌə"},
        {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},
        {{"etc"}, "ɛtseteʁˈa"},
    }};
    return table;
}

// The written part before an apostrophe, mapped to raw IPA. The IPA is passed through mapToEspeak
// without a written word when it is prepended.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> elisionPrefixes{{
    {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
    {"l", "l"}, {"d", "d"}, {"j", "ʒ"}, {"m", "m"}, {"n", "n"}, {"s", "s"}, {"t", "t"}, {"c", "s"},
}};
// Hyphen-attached je and ce reduce to a bare consonant with no vowel.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> reducedClitics{{{"je", "ʒ"}, {"ce", "s"}}};
constexpr std::array<std::string_view, 13> unstressedClitics{"il", "ils", "on", "vous", "nous", "tu", "le",
                                                             "la", "les", "en", "y", "lui", "leur"};
// A word followed by one of these keeps primary stress, whatever its word lists say.
constexpr std::array<std::string_view, 15> pauseMarks{",", ".", "!", "?", ";", ":", "—", "…",
                                                      "(", ")", "«", "»", "\"", "“", "”"};

// Also holds the bare elided prefixes, so a word such as "l" in "l'" gets no stress.
const std::unordered_set<std::string_view>& unstressedWords() {
    static const std::unordered_set<std::string_view> words{
        "de",    "les",    "la",    "et",     "le",    "des",   "à",     "un",      "est",   "du",     "en",
        "une",   "que",    "qui",   "a",      "il",    "pour",  "dans",  "plus",    "sur",   "au",     "ce",
        "ou",    "se",     "qu",    "leur",   "aux",   "par",   "comme", "mais",    "autres", "vous", "ne",
        "tout",  "y",      "ils",   "on",     "leurs", "peu",   "tous",  "son",     "elle",  "cette",  "car",
        "ces",   "sa",     "autre", "elles",  "toute", "ses",   "chaque", "sans",   "sous",  "nous",   "entre",
        "très",  "nos",    "dont",  "où",     "vos",   "tel",   "quand", "lors",    "vers",  "eu",     "toutes",
        "tels",  "près",   "non",   "celles", "furent", "me",   "ceux",  "notre",   "quel",  "cet",    "telle",
        "quelle", "je",    "ni",    "mes",    "chez",  "ça",    "quant", "dès",     "votre", "faut",   "sommes",
        "l",     "d",      "j",     "m",      "n",     "s",     "t",     "c",       "jusqu", "lorsqu", "puisqu",
        "te",    "tu",     "mon",   "ma",     "ton",   "ta",    "pas",   "contre"};
    return words;
}

const std::unordered_set<std::string_view>& secondaryWords() {
    static const std::unordered_set<std::string_view> words{
        "avec",   "aussi",  "plusieurs", "cela",  "ainsi",  "beaucoup", "après",    "plupart", "quelques",
        "encore", "soit",   "assez",     "parmi", "toujours", "afin",   "presque",  "alors",   "avant",
        "mieux",  "durant", "tandis",    "rien",  "depuis", "comment",  "quelque",  "néanmoins", "jamais",
        "loin",   "autour", "toutefois", "lorsque", "puisque", "lui"};
    return words;
}

// Linear scan in which the first entry equal to the key wins.
template <typename Table>
auto valueOf(const Table& table, std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [entry, value] : table) {
        if (entry == key) return value;
    }
    return std::nullopt;
}

template <std::size_t size>
bool contains(const std::array<std::string_view, size>& table, std::string_view text) {
    return std::find(table.begin(), table.end(), text) != table.end();
}

// `word` is the lowercased written form that liaison reads. `hAspire` on the following item blocks
// liaison into it.
struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

// Text is normalized to NFC, so precomposed letters count as one scalar. ’ becomes the ASCII
// apostrophe that tokenize joins on, and « » become “ ”.
std::string prepared(std::string_view text) {
    std::string result;
    for (const char32_t scalar : UnicodeText::scalars(UnicodeText::normalizeNfc(text))) {
        UnicodeText::appendUtf8(result, scalar == U'’' ? U'\'' : scalar == U'«' ? U'“' : scalar == U'»' ? U'”' : scalar);
    }
    return result;
}

bool isLetter(std::string_view character) { return UnicodeText::isAlphabetic(TextCharacters::firstScalar(character)); }

// Part k links into part k + 1 before the next one is appended.
WordPronunciation hyphenated(std::string_view rest, const Lookup& lookup) {
    const auto pieces = nonEmptyParts(rest, "-");
    std::vector<WordPronunciation> spoken;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const auto& part = pieces[k];
        if (k == 0) {
            // The first part is unstressed only when it is in the unstressed list.
            spoken.push_back(wordPhonemes(part, unstressedWords().contains(part) ? Stress::none : Stress::primary, lookup));
        } else if (part == "t") {
            // A euphonic "t" is pronounced as a bare t.
            spoken.push_back({"t", false});
        } else if (const auto reduced = valueOf(reducedClitics, part)) {
            spoken.push_back({std::string(*reduced), false});
        } else if (contains(unstressedClitics, part)) {
            spoken.push_back(wordPhonemes(part, Stress::none, lookup));
        } else {
            // "moi" and "toi" take secondary stress, and every other part takes primary stress.
            spoken.push_back(wordPhonemes(part, part == "moi" || part == "toi" ? Stress::secondary : Stress::primary, lookup));
        }
    }
    WordPronunciation word;
    for (std::size_t k = 0; k < spoken.size(); ++k) {
        // Liaison looks one part ahead: "vont-ils" links "vont" into "ils" and gets its t, unless
        // the next part is h aspiré or opens with a consonant.
        const bool links = k + 1 < spoken.size() && !spoken[k + 1].hAspire && startsWithVowel(spoken[k + 1].phonemes);
        word.phonemes += links ? applyLiaison(pieces[k], spoken[k].phonemes) : spoken[k].phonemes;
    }
    // Only the first part's h aspiré matters, since it decides whether the preceding word may link
    // in.
    word.hAspire = !spoken.empty() && spoken.front().hAspire;
    return word;
}

// The word that follows is checked first, so a pause after any word gives primary stress.
Stress stressClass(const std::string& word, std::string_view following) {
    if (contains(pauseMarks, following)) return Stress::primary;
    if (unstressedWords().contains(word)) return Stress::none;
    if (secondaryWords().contains(word)) return Stress::secondary;
    return Stress::primary;
}

Item wordItem(const std::vector<Token>& tokens, std::size_t index,
              const std::function<bool(const std::string&)>& isLexiconEntry, const Lookup& lookup) {
    const Token& token = tokens[index];
    std::string lower = UnicodeText::lowercased(token.text);
    // A trailing apostrophe marks a lone elided form such as "qu'". It is recorded before every
    // trailing apostrophe is stripped.
    const bool trailingApostrophe = lower.ends_with('\'');
    while (lower.ends_with('\'')) lower.pop_back();
    // An acronym is spelled out letter by letter and skips elision and stress.
    if (isSpelledAcronym(token.text)) return {true, spell(lower), lower, false, token.spaceBefore};

    std::string_view prefix;
    std::string rest = lower;
    // The whole token is a prefix, so only the prefix is spoken and `rest` is emptied.
    if (const auto elided = trailingApostrophe ? valueOf(elisionPrefixes, lower) : std::nullopt) {
        prefix = *elided;
        rest.clear();
    } else if (const auto apostrophe = lower.find('\''); apostrophe != std::string::npos && !isLexiconEntry(lower)) {
        if (const auto head = valueOf(elisionPrefixes, std::string_view(lower).substr(0, apostrophe))) {
            prefix = *head;
            rest = lower.substr(apostrophe + 1);
        }
    }
    // A second elision inside `rest` is stripped for the stress test and for liaison, but `rest`
    // itself is phonemized whole.
    std::string stressWord = rest;
    if (const auto apostrophe = rest.find('\'');
        apostrophe != std::string::npos && valueOf(elisionPrefixes, std::string_view(rest).substr(0, apostrophe))) {
        stressWord = rest.substr(apostrophe + 1);
    }
    // The last token is treated as if a period followed, so it always gets primary stress.
    const std::string_view following = index + 1 < tokens.size() ? std::string_view(tokens[index + 1].text) : ".";
    const Stress stress = stressClass(stressWord, following);

    WordPronunciation spoken;
    // Only primary-stressed hyphenated words are split. Others are looked up whole.
    if (rest.find('-') != std::string::npos && stress == Stress::primary) {
        spoken = hyphenated(rest, lookup);
    } else if (!rest.empty()) {
        spoken = wordPhonemes(rest, stress, lookup);
    }
    // The prefix is prepended with no space, so "l'homme" comes out as one word.
    if (!prefix.empty()) spoken.phonemes = mapToEspeak(prefix, "") + spoken.phonemes;
    return {true, std::move(spoken.phonemes), std::move(stressWord), spoken.hAspire, token.spaceBefore};
}

std::vector<Item> items(const std::vector<Token>& tokens, const std::function<bool(const std::string&)>& isLexiconEntry,
                        const Lookup& lookup) {
    std::vector<Item> result;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const Token& token = tokens[index];
        if (!token.isWord) {
            result.push_back({false, token.text, "", false, token.spaceBefore});
        } else if (const auto phrase = matchPhrase(tokens, index)) {
            // The phrase consumes `first` tokens. Its written form for liaison is the lowercased
            // last word, and the index skips to that token.
            const auto& last = tokens[index + phrase->first - 1];
            result.push_back({true, phrase->second, UnicodeText::lowercased(last.text), false, token.spaceBefore});
            index += phrase->first - 1;
        } else {
            result.push_back(wordItem(tokens, index, isLexiconEntry, lookup));
        }
    }
    return result;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
    const auto characters = TextCharacters::characters(text);
    std::vector<Token> tokens;
    bool spaceBefore = false;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto character = characters[index];
        const char32_t first = TextCharacters::firstScalar(character);
        if (UnicodeScalar::isWhiteSpace(first)) {
            spaceBefore = true;
        } else if (isLetter(character)) {
            std::string word(character);
            std::size_t next = index + 1;
            while (next < characters.size()) {
                if (isLetter(characters[next])) {
                    // An apostrophe or hyphen stays inside the word only when a letter follows it.
                    word += characters[next++];
                } else if ((characters[next] == "'" || characters[next] == "-") && next + 1 < characters.size() &&
                           isLetter(characters[next + 1])) {
                    word += characters[next++];
                } else {
                    break;
                }
            }
            // A single trailing apostrophe is attached, which marks a lone elided form such as
            // "l'".
            if (next < characters.size() && characters[next] == "'") word += characters[next++];
            tokens.push_back({std::move(word), true, spaceBefore});
            spaceBefore = false;
            // The outer loop increments next, so it resumes at the first character not taken into
            // the word.
            index = next - 1;
        } else if (!UnicodeScalar::hasNumericType(first) && character != "_") {
            tokens.push_back({std::string(character), false, spaceBefore});
            spaceBefore = false;
        }
    }
    return tokens;
}

// Returns the number of tokens matched and the phrase's phonemes. "c'est-à-dire" matches as a
// single token because tokenize keeps apostrophes and hyphens inside words.
std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t start) {
    for (const auto& phrase : phrases()) {
        const std::size_t count = phrase.words.size();
        if (start + count > tokens.size()) continue;
        bool matches = true;
        for (std::size_t k = 0; k < count && matches; ++k) {
            const auto& token = tokens[start + k];
            matches = token.isWord && UnicodeText::lowercased(token.text) == phrase.words[k];
        }
        if (matches) return std::pair{count, std::string(phrase.phonemes)};
    }
    return std::nullopt;
}

// Two words are always separated by a space. A mark gets a space only if the source had one before
// it, so "oui, non" becomes "wi, nɔ̃". An empty part prints nothing, but its space carries over to
// the next part.
std::string join(const std::vector<OutputPart>& parts) {
    std::string result;
    bool previousWord = false;
    bool spaceSince = false;
    for (const auto& part : parts) {
        spaceSince = spaceSince || part.spaceBefore;
        if (part.text.empty()) continue;
        if (!result.empty() && ((previousWord && part.isWord) || spaceSince)) result += ' ';
        result += part.text;
        previousWord = part.isWord;
        spaceSince = false;
    }
    return result;
}

std::string phonemize(std::string_view text, const std::function<bool(const std::string&)>& isLexiconEntry,
                      const Lookup& lookup) {
    auto spoken = items(tokenize(prepared(text)), isLexiconEntry, lookup);
    // Each word is compared with the next item only, so liaison never crosses punctuation. It
    // changes the current word's phonemes using its recorded written form.
    for (std::size_t index = 0; index + 1 < spoken.size(); ++index) {
        const Item& next = spoken[index + 1];
        if (spoken[index].isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes)) {
            spoken[index].phonemes = applyLiaison(spoken[index].word, spoken[index].phonemes);
        }
    }
    std::vector<OutputPart> parts;
    parts.reserve(spoken.size());
    for (auto& item : spoken) parts.push_back({item.isWord, std::move(item.phonemes), item.spaceBefore});
    return join(parts);
}

}  // namespace tessaro::FrenchPhonology
