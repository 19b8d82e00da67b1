/*
 * Turns Japanese text into a phoneme string. phonemize normalises and tokenizes the text and maps
 * each tokenizer word to a Word with a hiragana reading. romajiTokens then merges listed
 * multi-word entries and romanizes each group, after which phonemize joins the tokens, tidies the
 * spaces and swaps parentheses for guillemets. Each Token carries its own trailing-space flag, set
 * per mark so that opening quotes and brackets stick to the next word and closing marks stick to
 * the previous one.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapanesePhonemeAssembly.hpp"

#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseCutletNormalization.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>

namespace tessaro::JapaneseCutlet {
namespace {

using platform::text::UnicodeText;

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& members) {
    return std::find(members.begin(), members.end(), text) != members.end();
}

constexpr std::array<std::string_view, 3> openingQuotes = {"「", "『", "«"};
constexpr std::array<std::string_view, 2> openingBrackets = {"(", "["};
constexpr std::array<std::string_view, 3> closingQuotes = {"」", "』", "»"};
constexpr std::array<std::string_view, 7> closingMarks = {"]", ")", ".", ",", "?", "!", ":"};
constexpr std::array<std::string_view, 11> punctuationBeforeGlottalStop = {
    "!", "\"", ",", ".", ":", ";", "?", "\u00BB", "\u2014", "\u2026", "\u201D"};
constexpr std::array<std::string_view, 3> quotesAfterGlottalStop = {"\"", "\u00AB", "\u201C"};

// Bytes of the longest listed word. For an empty set this is 0, so groupEnd leaves every word with
// a non-empty surface on its own.
std::size_t longestLineBytes(const std::unordered_set<std::string>& words) {
    std::size_t longest = 0;
    for (const auto& word : words) longest = std::max(longest, word.size());
    return longest;
}

// The end of the longest group from `i` whose concatenated surfaces are a
// listed word; only concatenations up to the longest listed word are tried.
std::size_t groupEnd(const std::vector<Word>& words, std::size_t i, const std::unordered_set<std::string>& listed,
                     std::size_t longest) {
    std::size_t end = i + 1;
    std::string joined;
    // Only words of the first word's charType can join, and the longest listed match wins: with 東
    // and 京 as separate words and 東京 listed, k reaches i+1 and end becomes i+2.
    for (std::size_t k = i; k < words.size() && words[k].charType == words[i].charType; ++k) {
        joined += words[k].surface;
        if (joined.size() > longest) break;
        if (listed.contains(joined)) end = k + 1;
    }
    return end;
}

Word merged(const std::vector<Word>& words, std::size_t begin, std::size_t end) {
    Word word{{}, {}, words[begin].charType};
    for (std::size_t k = begin; k < end; ++k) {
        word.surface += words[k].surface;
        word.hira += words[k].hira;
    }
    return word;
}

// The reading falls back from pron to kana to the surface itself. Only unknown words keep their
// tokenizer charType; a type of 7 becomes 6, like every known word.
Word cutletWord(const JapaneseTokenizer::Word& word) {
    const std::string& reading = !word.pron.empty() ? word.pron : !word.kana.empty() ? word.kana : word.surface;
    return {word.surface, katakanaToHiragana(reading), word.isUnknown && word.charType != 7 ? word.charType : 6};
}

// Splits on single spaces and skips empty pieces, so runs of spaces collapse and leading or
// trailing spaces vanish: "a  b " becomes "a b".
std::string collapsedSpaces(std::string_view text) {
    std::string out;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            if (!out.empty()) out += ' ';
            out += text.substr(start, end - start);
        }
        start = end + 1;
    }
    return out;
}

// Built anew rather than replaced in place, which moves the rest of a long text at every match.
std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    return out.append(text.substr(start));
}

}  // namespace

std::vector<Token> romajiTokens(const std::vector<Word>& words, const std::unordered_set<std::string>& dictionaryWords) {
    const std::size_t longest = longestLineBytes(dictionaryWords);
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < words.size();) {
        const std::size_t end = groupEnd(words, i, dictionaryWords, longest);
        const Word word = merged(words, i, end);
        i = end;
        std::string phonemes = romajiWord(word);
        // Opening quotes are matched by surface but brackets by phonemes. Either way the previous
        // token gains a trailing space and this one gets none, giving "a «b".
        if (isOneOf(word.surface, openingQuotes) || isOneOf(phonemes, openingBrackets)) {
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({std::move(phonemes), false});
        } else if (isOneOf(word.surface, closingQuotes) || isOneOf(phonemes, closingMarks)) {
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({std::move(phonemes), true});
        } else {
            // A word whose phonemes are already a single space gets no extra space after it.
            const bool space = phonemes != " ";
            tokens.push_back({std::move(phonemes), space});
        }
    }
    // Every っ still left in a token's phonemes is removed once all tokens are built.
    for (auto& token : tokens) {
        if (token.surface.find("っ") != std::string::npos) token.surface = replacedAll(token.surface, "っ", "");
    }
    return tokens;
}

std::string removingSpacesAroundGlottalStop(std::string_view text) {
    const auto boundaries = UnicodeText::graphemeBoundaries(text);
    const std::size_t count = boundaries.size() - 1;
    const auto character = [&](std::size_t i) {
        return text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Only spaces can be dropped. A space before ʔ goes unless it is the first character or
        // follows listed punctuation, and a space after ʔ goes unless an opening quote follows, so
        // ". ʔa" keeps its space.
        if (character(i) == " ") {
            const bool hasPrevious = i > 0;
            const bool hasNext = i + 1 < count;
            const bool glottalNext = hasNext && character(i + 1) == "\u0294";
            const bool glottalPrevious = hasPrevious && character(i - 1) == "\u0294";
            if (glottalNext && hasPrevious && !isOneOf(character(i - 1), punctuationBeforeGlottalStop)) continue;
            if (glottalPrevious && (!hasNext || !isOneOf(character(i + 1), quotesAfterGlottalStop))) continue;
        }
        out += character(i);
    }
    return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const std::unordered_set<std::string>& words) {
    if (text.empty()) return {};
    std::vector<Word> cutletWords;
    for (const auto& word : tokenizer.tokenize(normalize(text))) cutletWords.push_back(cutletWord(word));
    std::string joined;
    for (const auto& token : romajiTokens(cutletWords, words)) {
        joined += token.surface;
        if (token.space) joined += ' ';
    }
    // Parentheses become guillemets before the glottal-stop pass, because that pass's punctuation
    // and quote lists hold » and « rather than ) and (.
    const std::string result = replacedAll(replacedAll(collapsedSpaces(joined), "(", "«"), ")", "»");
    return removingSpacesAroundGlottalStop(result);
}

}  // namespace tessaro::JapaneseCutlet
