/*
 * Looks up one French word's phonemes and shapes them into the voice's symbols with one stress
 * mark. lookup tries a small table of citation forms, tagged as raw IPA, before the lexicon.
 * wordPhonemes accepts any Lookup callable. It sends IPA through mapToEspeak, keeps a lexicon's
 * own primary mark when primary stress is asked for, and otherwise strips all marks and lets
 * addStress insert one before the vowel chosen by lastVowelIndex. Words the lookup misses are
 * rebuilt from their pieces between hyphens and apostrophes. isSpelledAcronym and spell cover
 * capitalised words read letter by letter.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchPronunciation.hpp"

#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchIpaMapping.hpp"
#include "engine/TTS/DudevaRer/G2P/StressMarks.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <vector>
#include <utility>

namespace tessaro::FrenchPhonology {
namespace {

using platform::text::UnicodeText;

// Glides such as j, w and ɥ are left out, so a stress mark never lands on them. A nasal vowel like
// "œ̃" is matched on its base letter, so the mark goes before the base and not before the
// combining tilde.
constexpr std::u32string_view vowels = U"aeiouyøœɛɔɑəɜ";

// Keyed by the word exactly as passed, with no lowercasing. The results are kind ipa, so
// wordPhonemes maps them through mapToEspeak.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> citationOverrides{{
    {"est", "ɛ"}, {"os", "ɔs"}, {"plus", "ply"}, {"ai", "e"}, {"tous", "tu"}, {"es", "ɛ"},
    {"un", "œ̃"}, {"as", "a"}, {"six", "sis"}, {"eu", "y"}, {"dix", "dis"}, {"eus", "y"},
    {"fils", "fis"}, {"eut", "y"}, {"y", "i"}, {"août", "ut"}, {"ces", "se"}, {"pays", "pɛi"},
}};

// Keys are single lower-case ASCII letters. An accented or upper-case character finds no name, so
// spell skips it and isSpelledAcronym rejects it when it stands alone.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> letterNames{{
    {"a", "a"},  {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"},  {"f", "ɛf"}, {"g", "ʒe"},
    {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"}, {"k", "ka"}, {"l", "ɛl"}, {"m", "ɛm"}, {"n", "ɛn"},
    {"o", "o"},  {"p", "pe"}, {"q", "ky"}, {"r", "ɛʁ"}, {"s", "ɛs"}, {"t", "te"}, {"u", "y"},
    {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"},
}};

// Linear scan where the first equal key wins, which is adequate for tables of a few dozen pairs.
template <std::size_t size>
std::optional<std::string_view> valueOf(const std::array<std::pair<std::string_view, std::string_view>, size>& table,
                                        std::string_view key) {
    for (const auto& [entry, value] : table) {
        if (entry == key) return value;
    }
    return std::nullopt;
}

std::string fromScalars(std::u32string_view scalars) {
    std::string text;
    for (const char32_t scalar : scalars) UnicodeText::appendUtf8(text, scalar);
    return text;
}

// Works on scalars, so the index from lastVowelIndex is a scalar position and the mark goes
// directly before that vowel. For example, "ami" has its last vowel at index 2 and becomes "amˈi".
// Text with no vowel comes back unchanged.
std::string marked(std::string_view phonemes, char32_t mark) {
    auto scalars = UnicodeText::scalars(phonemes);
    const int index = lastVowelIndex(scalars);
    if (index < 0) return std::string(phonemes);
    scalars.insert(static_cast<std::size_t>(index), 1, mark);
    return fromScalars(scalars);
}

}  // namespace

// start jumps to end + 1, so adjacent, leading or trailing separators produce empty slices, and
// these are dropped. The loop runs while start <= size so that the last piece, ending at npos
// clamped to size, is still taken. For example, "aujourd'hui" splits into "aujourd" and "hui", and
// empty text gives no parts.
std::vector<std::string> nonEmptyParts(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isVowel(char32_t scalar) { return vowels.find(scalar) != std::u32string_view::npos; }

// The h-aspiré set is checked with the NFC lower-cased word, so a capitalised or decomposed
// spelling still matches it. The lexicon itself gets the word as given. Citation results keep
// hAspire false.
std::optional<Pronunciation> lookup(const std::string& word, const DudevaRerLexicon& lexicon) {
    if (const auto citation = valueOf(citationOverrides, word)) {
        return Pronunciation{Pronunciation::Kind::ipa, std::string(*citation)};
    }
    if (const auto phonemes = lexicon.lookup(word)) {
        const auto lowered = UnicodeText::normalizeNfc(UnicodeText::lowercased(word));
        return Pronunciation{Pronunciation::Kind::lexicon, std::string(*phonemes), lexicon.hAspireWords().contains(lowered)};
    }
    return std::nullopt;
}

// On a miss, each piece is looked up unstressed, the pieces are concatenated, and one mark is then
// placed on the whole. So "porte-clé" missing but "porte" and "clé" found gives their joined
// phonemes stressed on the last vowel. A piece that also misses adds nothing, and a joined word is
// never h-aspiré.
WordPronunciation wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup) {
    const auto found = lookup(word);
    if (!found) {
        if (word.find_first_of("-'") == std::string::npos) return {};
        std::string joined;
        for (const auto& part : nonEmptyParts(word, "-'")) joined += wordPhonemes(part, Stress::none, lookup).phonemes;
        return {addStress(joined, stress), false};
    }
    if (found->kind == Pronunciation::Kind::ipa) {
        // For raw IPA, h-aspiré is read from a leading "ʼ" in the phonemes, not from the flag.
        return {addStress(mapToEspeak(found->phonemes, word), stress), found->phonemes.starts_with("ʼ")};
    }
    // A lexicon entry that already carries ˈ keeps its own placement, secondary marks included,
    // when primary stress is wanted. Every other case strips the marks and places one fresh mark.
    if (stress == Stress::primary && found->phonemes.find("ˈ") != std::string::npos) {
        return {found->phonemes, found->hAspire};
    }
    return {addStress(stripStress(found->phonemes), stress), found->hAspire};
}

std::string addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none) return std::string(phonemes);
    return marked(phonemes, stress == Stress::primary ? U'ˈ' : U'ˌ');
}

// Scans from the end, so only a word-final schwa is passed over. For example, "fənɛtʁə" has ə at 6
// and returns ɛ at 3. When schwa is the only vowel, as in "lə", its own index 1 is kept.
int lastVowelIndex(std::u32string_view scalars) {
    for (auto index = static_cast<int>(scalars.size()) - 1; index >= 0; --index) {
        if (!isVowel(scalars[static_cast<std::size_t>(index)])) continue;
        if (scalars[static_cast<std::size_t>(index)] != U'ə') return index;
        // A final schwa leaves the stress to the vowel before it.
        for (auto before = index - 1; before >= 0; --before) {
            if (isVowel(scalars[static_cast<std::size_t>(before)])) return before;
        }
        return index;
    }
    return -1;
}

std::string stripStress(std::string_view phonemes) { return StressMarks::stripped(phonemes); }

// The first test needs at least one lower-case letter to be absent and one upper-case letter to be
// present, so "SNCF" passes and "Sncf" or "123" do not. A lone letter counts except A and Y. Two
// to five characters count only if none is a single-scalar capital vowel: "ONU" fails on O. Six or
// more never count.
bool isSpelledAcronym(std::string_view text) {
    const auto lowered = UnicodeText::lowercased(text);
    if (UnicodeText::uppercased(text) != text || lowered == text) return false;
    const auto characters = TextCharacters::characters(text);
    if (characters.size() == 1) return valueOf(letterNames, lowered).has_value() && text != "A" && text != "Y";
    if (characters.size() > 5) return false;
    static const std::u32string capitalVowels = U"AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ";
    for (const auto character : characters) {
        const auto scalars = UnicodeText::scalars(character);
        if (scalars.size() == 1 && capitalVowels.find(scalars.front()) != std::u32string::npos) return false;
    }
    return true;
}

// Every name but the last gets secondary stress and the last gets primary, both before the name's
// last vowel. For example, "sncf" gives ˌɛs, ˌɛn, sˌe, ˈɛf, so "ˌɛsˌɛnsˌeˈɛf".
std::string spell(std::string_view word) {
    std::vector<std::string_view> names;
    TextCharacters::forEachCharacter(word, [&](std::string_view character) {
        if (const auto name = valueOf(letterNames, character)) names.push_back(*name);
    });
    std::string spelled;
    for (std::size_t index = 0; index < names.size(); ++index) {
        spelled += index + 1 < names.size() ? marked(names[index], U'ˌ') : addStress(names[index], Stress::primary);
    }
    return spelled;
}

}  // namespace tessaro::FrenchPhonology
