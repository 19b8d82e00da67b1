/*
 * Decides the linking consonant a word shows before a vowel, chosen by the word's last written
 * letter with apostrophes removed. An s, x or z ending links with z, an n ending with n after a
 * nasal vowel, and a t or d ending with t. "neuf" turns its f into v, and "trop" and "beaucoup"
 * add p. Fixed word tables list forms that always link, and anchored suffix patterns catch verb
 * endings and silent endings. startsWithVowel is the test callers apply to the following word
 * before asking for liaison.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchLiaison.hpp"

#include "engine/TTS/DudevaRer/G2P/French/FrenchIpaMapping.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchPronunciation.hpp"
#include "engine/TTS/DudevaRer/G2P/StressMarks.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace tessaro::FrenchPhonology {
namespace {

using platform::text::RegularExpression;
using platform::text::UnicodeText;

constexpr std::array<std::string_view, 19> sLiaisonWords{"plus", "nous", "vous", "sous", "dans", "pas", "mais",
                                                         "très", "jamais", "trois", "moins", "puis", "depuis",
                                                         "alors", "toujours", "après", "dès", "chez", "assez"};
constexpr std::array<std::string_view, 24> tLiaisonWords{
    "tout", "sont", "ont",     "fait",    "peut",   "doit",  "vont",  "font",   "dont", "quand", "grand", "petit",
    "avant", "pendant", "devant", "était", "est", "soit", "furent", "sept", "huit", "vingt", "fort", "trop"};
constexpr std::array<std::string_view, 13> nasalLiaisonWords{"en",  "on",   "un",  "bien",    "son",   "mon", "ton",
                                                             "aucun", "rien", "bon", "certain", "plein", "lun"};
constexpr std::array<std::string_view, 2> voicedFinalS{"six", "dix"};

template <std::size_t size>
bool contains(const std::array<std::string_view, size>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// Returns the last scalar that is not a stress mark. Yields nothing when the phonemes are empty or
// hold only marks.
std::optional<char32_t> lastSound(std::string_view phonemes) {
    const auto scalars = UnicodeText::scalars(phonemes);
    const auto found =
        std::find_if(scalars.rbegin(), scalars.rend(), [](char32_t scalar) { return !StressMarks::isMark(scalar); });
    if (found == scalars.rend()) return std::nullopt;
    return *found;
}

// The phonemes with their last character replaced.
std::string withLastCharacter(std::string_view phonemes, std::string_view replacement) {
    const auto characters = TextCharacters::characters(phonemes);
    return std::string(phonemes.substr(0, phonemes.size() - characters.back().size())) + std::string(replacement);
}

// The patterns are anchored with $, so searching for any match tests the ending.
bool endsLike(std::string_view word, const RegularExpression& endings) { return endings.firstMatch(word).has_value(); }

// When s or z is already pronounced, "six" and "dix" turn it into z, words ending in "es" add z,
// and others stay. When it is silent, table words add z, endings is, us and és stay silent, and
// the rest add z: "les" as "le" gives "lez".
std::string sibilantLiaison(const std::string& word, std::string_view phonemes, char32_t last) {
    static const RegularExpression silentAfterVowel("(is|us|és)$");
    const std::string result(phonemes);
    if (last == U'z' || last == U's') {
        if (contains(voicedFinalS, word)) return withLastCharacter(phonemes, "z");
        return word.ends_with("es") ? result + "z" : result;
    }
    if (contains(sLiaisonWords, word)) return result + "z";
    return endsLike(word, silentAfterVowel) ? result : result + "z";
}

// A word ending in "ent" whose last sound is a consonant adds t. An already pronounced t or d
// stays as it is. Otherwise table words and the verb endings add t: "grand" as "ɡʁɑ̃" becomes
// "ɡʁɑ̃t".
std::string dentalLiaison(const std::string& word, std::string_view phonemes, char32_t last) {
    static const RegularExpression verbEndings("(ait|aient|eut|ont)$");
    const std::string result(phonemes);
    if (word.ends_with("ent") && isConsonant(last)) return result + "t";
    if (last == U'd' || last == U't') return result;
    if (contains(tLiaisonWords, word) || endsLike(word, verbEndings)) return result + "t";
    return result;
}

}  // namespace

std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    std::string w(word);
    std::erase(w, '\'');
    const auto last = lastSound(phonemes);
    // An empty word, or phonemes with no sound besides stress marks, comes back unchanged.
    if (w.empty() || !last) return std::string(phonemes);
    const auto ending = TextCharacters::characters(w).back();
    if (ending == "s" || ending == "x" || ending == "z") return sibilantLiaison(w, phonemes, *last);
    if (ending == "n") {
        // An n links only for the listed words and only when the last sound is the nasal tilde, so
        // "bɔ̃" for "bon" becomes "bɔ̃n".
        return contains(nasalLiaisonWords, w) && *last == U'\u0303' ? std::string(phonemes) + "n" : std::string(phonemes);
    }
    if (ending == "t" || ending == "d") return dentalLiaison(w, phonemes, *last);
    if (ending == "f" && w == "neuf" && *last == U'f') return withLastCharacter(phonemes, "v");
    // The p is added only when it is not already pronounced.
    if (ending == "p" && (w == "trop" || w == "beaucoup") && *last != U'p') return std::string(phonemes) + "p";
    return std::string(phonemes);
}

// Leading stress marks are skipped. Empty input, or input made only of marks, gives false.
bool startsWithVowel(std::string_view phonemes) {
    for (const char32_t scalar : UnicodeText::scalars(phonemes)) {
        if (StressMarks::isMark(scalar)) continue;
        return isVowel(scalar) || scalar == U'w' || scalar == U'j';
    }
    return false;
}

}  // namespace tessaro::FrenchPhonology
