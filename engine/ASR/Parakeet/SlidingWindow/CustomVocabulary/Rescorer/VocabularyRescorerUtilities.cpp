/*
 * Text helpers behind the rescorer's matching: normalising text for comparison, scoring two
 * strings by edit distance, keeping an initial capital, and building each term's normalised forms
 * from its text and aliases. Similarity is 1 minus the edit distance over the longer length,
 * counted on bytes for short ASCII strings and on grapheme clusters otherwise. A term's forms also
 * take the aliases of every term spelled the same apart from case. prepareNormalizedForms builds
 * them for the whole vocabulary up front, and buildNormalizedForms reads that cache, rebuilding
 * the same forms for a term missing from it.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/Shared/StringUtils.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <unordered_set>

namespace tessaro {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

// Token prefix that, like a plain leading space, marks the start of a word.
constexpr std::string_view wordBoundaryMarker = "\xE2\x96\x81";  // U+2581
// Longest string, in bytes, that takes the ASCII path; it also sizes that path's stack buffers.
constexpr std::size_t shortWordLimit = 64;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII characters as symbols, lower-cased; CR LF is one character.
std::size_t asciiSymbols(std::string_view text, std::uint16_t* out) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // 0x100 lies above every byte value, so CR LF matches only another CR LF, as on the
            // grapheme path where CR LF is one cluster; out needs room for text.size() symbols.
            out[count++] = 0x100;
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out[count++] = static_cast<unsigned char>(c);
    }
    return count;
}

// Two empty strings score 1; a distance of 2 over a longer length of 8 scores 0.75.
float similarityFrom(std::size_t distance, std::size_t maxLen) {
    if (maxLen == 0) return 1.0f;
    return 1.0f - static_cast<float>(distance) / static_cast<float>(maxLen);
}

// Letters, digits, apostrophes and hyphens survive normalisation; other non-space characters are
// dropped.
bool isKept(char32_t scalar) { return UnicodeScalar::isAlphanumeric(scalar) || scalar == U'\'' || scalar == U'-'; }

// Counts runs of non-space characters: 'new  york' gives 2.
int wordCount(std::string_view normalized) {
    int count = 0;
    bool inWord = false;
    for (const char c : normalized) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// Each of a character's mappings must differ from the other for it to have a case.
bool isUppercaseCharacter(std::string_view character) {
    return UnicodeText::uppercased(character) == character && UnicodeText::lowercased(character) != character;
}

bool isLowercaseCharacter(std::string_view character) {
    return UnicodeText::lowercased(character) == character && UnicodeText::uppercased(character) != character;
}

std::vector<std::string> ownAliases(const CustomVocabularyTerm& term) {
    return term.aliases.value_or(std::vector<std::string>{});
}

// Aliases of every term spelled like `term` apart from case, then the term's own.
std::vector<std::string> sharedAliases(const CustomVocabularyTerm& term, const CustomVocabularyContext& vocabulary) {
    std::vector<std::string> aliases;
    for (const auto& other : vocabulary.terms) {
        // The term matches its own lowercased text, so its aliases are added here and again below;
        // normalizedForms drops the repeats.
        if (other.textLowercased != term.textLowercased || !other.aliases) continue;
        aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    }
    const auto own = ownAliases(term);
    aliases.insert(aliases.end(), own.begin(), own.end());
    return aliases;
}

}  // namespace

bool isWordBoundary(std::string_view token) {
    return token.starts_with(wordBoundaryMarker) || token.starts_with(' ');
}

std::string stripWordBoundaryPrefix(std::string_view token) {
    if (!isWordBoundary(token)) return std::string(token);
    // Drops the first grapheme cluster, which is the marker or the space.
    return std::string(token.substr(UnicodeText::firstGraphemeCluster(token).size()));
}

std::size_t VocabularyRescorer::TermFormKeyHash::operator()(const TermFormKey& key) const {
    std::size_t seed = std::hash<std::string>{}(key.text);
    // Folds the aliases in order, so the same aliases in another order usually hash differently.
    for (const auto& alias : key.aliases) seed = seed * 31 + std::hash<std::string>{}(alias) + 0x9e3779b9;
    return seed;
}

float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    // The rescoring passes call this for millions of word pairs: plain ASCII stays off ICU.
    if (a.size() <= shortWordLimit && b.size() <= shortWordLimit && isAscii(a) && isAscii(b)) {
        std::array<std::uint16_t, shortWordLimit> first{};
        std::array<std::uint16_t, shortWordLimit> second{};
        const std::size_t m = asciiSymbols(a, first.data());
        const std::size_t n = asciiSymbols(b, second.data());
        std::array<std::size_t, shortWordLimit + 1> row{};
        const std::size_t distance = StringUtils::editDistance(std::span<const std::uint16_t>(first.data(), m),
                                                               std::span<const std::uint16_t>(second.data(), n), row.data());
        // Symbols, not bytes, set the length: 'a\r\n' counts 2.
        return similarityFrom(distance, std::max(m, n));
    }
    // Other text is compared as lowercased grapheme clusters, so a letter built from several code
    // points counts once.
    const auto first = UnicodeText::graphemeClusters(UnicodeText::lowercased(a));
    const auto second = UnicodeText::graphemeClusters(UnicodeText::lowercased(b));
    const auto distance = StringUtils::levenshteinDistance(first, second);
    return similarityFrom(static_cast<std::size_t>(distance), std::max(first.size(), second.size()));
}

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    std::string out;
    // Starting as if after a space keeps leading blanks from making a space, and runs of tab,
    // newline or space collapse to one: '  Hello,  World! ' becomes 'hello world', while
    // 'rock&roll' becomes 'rockroll'.
    bool lastWasSpace = true;
    for (const char32_t scalar : UnicodeText::scalars(UnicodeText::lowercased(text))) {
        if (isKept(scalar)) {
            UnicodeText::appendUtf8(out, scalar);
            lastWasSpace = false;
        } else if (scalar == U'\t' || scalar == U'\n' || scalar == U' ') {
            if (!lastWasSpace && !out.empty()) out += ' ';
            lastWasSpace = true;
        }
    }
    return std::string(UnicodeText::trimWhitespaceAndNewlines(out));
}

std::string VocabularyRescorer::preserveCapitalization(std::string_view original, std::string_view replacement) {
    // Only an original starting in uppercase together with a replacement starting in lowercase
    // changes anything: 'Paris' with 'berlin' gives 'Berlin', while 'paris', or a replacement
    // starting with a digit, leaves the replacement as given.
    if (original.empty() || replacement.empty()) return std::string(replacement);
    if (!isUppercaseCharacter(UnicodeText::firstGraphemeCluster(original))) return std::string(replacement);
    const auto first = UnicodeText::firstGraphemeCluster(replacement);
    if (!isLowercaseCharacter(first)) return std::string(replacement);
    return UnicodeText::uppercased(first) + std::string(replacement.substr(first.size()));
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    std::string_view canonicalTerm, const std::vector<std::string>& aliases) {
    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    // Keeps the first form for each normalised text and drops empty results.
    const auto add = [&](std::string_view candidate, std::optional<std::string> alias) {
        auto normalized = normalizeForSimilarity(candidate);
        if (normalized.empty() || !seen.insert(normalized).second) return;
        const int words = wordCount(normalized);
        forms.push_back({std::move(normalized), words, std::move(alias)});
    };
    // The canonical text goes first with no alias, so an alias that normalises to the same text is
    // dropped and the match reports no alias.
    add(canonicalTerm, std::nullopt);
    for (const auto& alias : aliases) add(alias, alias);
    return forms;
}

VocabularyRescorer::NormalizedFormCache VocabularyRescorer::prepareNormalizedForms(
    const CustomVocabularyContext& vocabulary) {
    std::unordered_map<std::string, std::vector<std::string>> aliasesByLowercased;
    for (const auto& term : vocabulary.terms) {
        auto& group = aliasesByLowercased[term.textLowercased];
        if (term.aliases) group.insert(group.end(), term.aliases->begin(), term.aliases->end());
    }
    NormalizedFormCache cache;
    for (const auto& term : vocabulary.terms) {
        // A copy, so adding own aliases leaves the group intact for later terms with the same
        // lowercased text.
        auto aliases = aliasesByLowercased[term.textLowercased];
        const auto own = ownAliases(term);
        aliases.insert(aliases.end(), own.begin(), own.end());
        // Keyed by the term text and its own aliases; terms equal in both get equal forms, so a
        // later one overwrites with the same value.
        cache.insert_or_assign(TermFormKey{term.text, own}, normalizedForms(term.text, aliases));
    }
    return cache;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(
    const CustomVocabularyTerm& term, const CustomVocabularyContext& vocabulary, const NormalizedFormCache& cache) {
    const auto found = cache.find(TermFormKey{term.text, ownAliases(term)});
    if (found != cache.end()) return found->second;
    // A miss rebuilds through sharedAliases, which gives the same aliases in the same order when
    // the term belongs to that vocabulary.
    return normalizedForms(term.text, sharedAliases(term, vocabulary));
}

}  // namespace tessaro
