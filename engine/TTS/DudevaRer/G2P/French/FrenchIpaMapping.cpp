/*
 * Rewrites raw French IPA into the voice's symbol set and adjusts it using the written word. It
 * first normalizes g to ɡ and ɥ to y and removes ʼ and ‿. It then applies a fixed sequence of
 * rules, each keyed on the word's spelling or on neighbouring phonemes. The regular expressions
 * are compiled once into a shared static table, and a pattern that fails to compile disables only
 * its own rule. The order matters: the palatal and glide rewrites work on UTF-8 text, while the
 * vowel rules and lengthening count positions in scalars.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchIpaMapping.hpp"

#include "engine/TTS/DudevaRer/G2P/French/FrenchPronunciation.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/RegularExpression.hpp"
#include "platform/text/UnicodeText.hpp"

#include <memory>
#include <stdexcept>

namespace tessaro::FrenchPhonology {
namespace {

using platform::text::RegexText;
using platform::text::RegularExpression;
using platform::text::UnicodeText;

// The glides j and w are included, so they count as consonants in the schwa and closed-syllable
// tests.
constexpr std::u32string_view consonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
// Sounds that can follow another consonant within one onset. A consonant followed by one of these
// starts a syllable, so it does not close the syllable before it.
constexpr std::u32string_view onsetSeconds = U"ʁlj";

bool isOnsetSecond(char32_t scalar) { return onsetSeconds.find(scalar) != std::u32string_view::npos; }

// A pattern that does not compile is left out, so the rule it serves is skipped.
std::unique_ptr<RegularExpression> compiled(std::string_view pattern) {
    try {
        return std::make_unique<RegularExpression>(pattern);
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
}

// The patterns of the rules, compiled once.
struct Patterns {
    std::unique_ptr<RegularExpression> devoicedB = compiled("b[tsc]");
    std::unique_ptr<RegularExpression> doubledAfterE = compiled("e(ll|ss|tt|nn|mm|rr)");
    std::unique_ptr<RegularExpression> doubledAfterO = compiled("o(mm|nn|pp|ll|tt|rr|ff|cc)");
    // Every ɲ that is not the last scalar of the text becomes nj.
    std::unique_ptr<RegularExpression> medialPalatalNasal = compiled("ɲ(?!$)");
    // A ɲ at the very end becomes nj only after a, e or ɛ.
    std::unique_ptr<RegularExpression> finalPalatalNasal = compiled("(?<=[aeɛ])ɲ$");
    // A stop or f/v consonant plus l or ʁ, then ij, then a vowel: the glide is dropped, so "tʁija"
    // becomes "tʁia".
    std::unique_ptr<RegularExpression> glideAfterCluster = compiled("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
    // A written ô or û followed only by non-vowels, then at most an e and an s, up to the end of
    // the word.
    std::unique_ptr<RegularExpression> longCircumflex = compiled("[ôû][^aeiouyéèêàâîôû]*e?s?$");
};

// A function-local static, so the patterns are built on first use and that initialization is
// thread-safe.
const Patterns& patterns() {
    static const Patterns shared;
    return shared;
}

// A pattern that failed to compile counts as no match.
bool contains(const std::unique_ptr<RegularExpression>& pattern, const RegexText& text) {
    return pattern && pattern->firstMatch(text).has_value();
}

// Most phonemes hold no scalar the pattern needs; those skip the regular expression.
std::string replaced(std::string_view text, std::string_view needs, const std::unique_ptr<RegularExpression>& pattern,
                     std::string_view with) {
    // The substring test `needs` is a cheap pre-check. Text without that sequence is returned as a
    // copy without running the regular expression.
    if (!pattern || text.find(needs) == std::string_view::npos) return std::string(text);
    std::string result;
    std::size_t copied = 0;
    // Match ranges are UTF-8 byte offsets into `text`. The text is copied up to each match, `with`
    // is appended, and copying resumes after the match.
    for (const auto& match : pattern->matches(text)) {
        const auto range = match.whole().utf8;
        result.append(text.substr(copied, range.location - copied));
        result += with;
        copied = range.end();
    }
    result.append(text.substr(copied));
    return result;
}

std::u32string replacedScalars(std::u32string_view scalars, char32_t from, char32_t to) {
    std::u32string result(scalars);
    for (auto& scalar : result) {
        if (scalar == from) scalar = to;
    }
    return result;
}

std::string fromScalars(std::u32string_view scalars) {
    std::string text;
    for (const char32_t scalar : scalars) UnicodeText::appendUtf8(text, scalar);
    return text;
}

// When the spelling has b before t, s or c, the first p followed by t, s or k is turned back into
// b, so "apsɑ̃" for "absent" becomes "absɑ̃". Only the first such p is changed.
void devoiceB(std::u32string& phonemes, const RegexText& word) {
    if (!contains(patterns().devoicedB, word)) return;
    for (std::size_t index = 0; index + 1 < phonemes.size(); ++index) {
        if (phonemes[index] == U'p' && std::u32string_view(U"tsk").find(phonemes[index + 1]) != std::u32string_view::npos) {
            phonemes[index] = U'b';
            return;
        }
    }
}

// Only single-byte characters can match, so accented letters such as é are never treated as vowels
// here unless they are passed in `others` as single bytes.
bool isWrittenVowel(std::string_view character, std::string_view others = "") {
    return character.size() == 1 && (std::string_view("aeiouy").find(character) != std::string_view::npos ||
                                      others.find(character) != std::string_view::npos);
}

// "petit" read "pti" gets its schwa back after the first consonant.
void insertSchwa(std::u32string& phonemes, std::string_view word) {
    // A second character that is a plain ASCII letter other than "e" settles it without splitting the word.
    if (word.size() < 3 || (TextCharacters::detail::isAscii(word[0]) && TextCharacters::detail::isAscii(word[1]) && word[1] != 'e')) {
        return;
    }
    // Here the word is split into user-perceived characters, so multi-byte letters compare as
    // whole strings.
    const auto letters = TextCharacters::characters(word);
    // The second letter must be a plain e, the first must not be a written vowel, and the third
    // must be neither a vowel nor s or x.
    if (letters.size() < 3 || letters[1] != "e" || isWrittenVowel(letters[0]) || isWrittenVowel(letters[2], "sx")) return;
    // A doubled consonant after the e, as in "belle", keeps the word as it is.
    if (letters.size() >= 4 && letters[2] == letters[3]) return;
    // Traced on "petit" read "pti": p and t are consonants and t cannot follow p within an onset,
    // so the result is "pəti".
    if (phonemes.size() < 2 || !isConsonant(phonemes[0]) || !isConsonant(phonemes[1]) || isOnsetSecond(phonemes[1])) return;
    phonemes.insert(1, 1, U'ə');
}

// Group 1's UTF-8 range is cut from `text`, so `prepared` must wrap the same string that `text`
// holds. Matches without a captured group 1 are skipped.
std::vector<std::string> firstGroups(const RegularExpression& expression, const RegexText& prepared,
                                     std::string_view text) {
    std::vector<std::string> groups;
    for (const auto& match : expression.matches(prepared)) {
        if (match.groups.size() < 2 || !match.group(1)) continue;
        groups.emplace_back(text.substr(match.group(1)->utf8.location, match.group(1)->utf8.length));
    }
    return groups;
}

// For each e followed by a doubled consonant in the spelling, the first phoneme pair e plus that
// consonant becomes ɛ plus the consonant; "rr" maps to ʁ. An opened e no longer matches, so a
// repeated pair reaches the next occurrence.
void openEBeforeDoubledConsonant(std::u32string& phonemes, const RegexText& word, std::string_view wordBytes) {
    if (!patterns().doubledAfterE) return;
    for (const auto& pair : firstGroups(*patterns().doubledAfterE, word, wordBytes)) {
        const char32_t consonant = pair == "rr" ? U'ʁ' : static_cast<char32_t>(pair.front());
        const auto at = phonemes.find(std::u32string{U'e', consonant});
        if (at != std::u32string::npos) phonemes[at] = U'ɛ';
    }
}

// A non-nasal œ becomes ø when it comes before the last vowel, or when v, p, t or b follows and
// the spelling has no œ. A non-nasal ɔ before the last vowel becomes o unless its syllable is
// closed or the spelling doubles a consonant after o.
void adjustMidVowels(std::u32string& phonemes, const RegexText& word, std::string_view wordBytes) {
    const int last = lastVowelIndex(phonemes);
    const bool doubledAfterO = contains(patterns().doubledAfterO, word);
    const bool writtenWithOe = wordBytes.find("œ") != std::string_view::npos;
    for (std::size_t index = 0; index < phonemes.size(); ++index) {
        // A following U+0303 combining tilde marks the vowel as nasal, and nasal vowels are left
        // alone.
        const bool nasal = index + 1 < phonemes.size() && phonemes[index + 1] == U'\u0303';
        const bool beforeLast = static_cast<int>(index) < last;
        if (phonemes[index] == U'œ' && !nasal) {
            const bool closingNext = index + 1 < phonemes.size() &&
                                     std::u32string_view(U"vptb").find(phonemes[index + 1]) != std::u32string_view::npos;
            if (beforeLast || (closingNext && !writtenWithOe)) phonemes[index] = U'ø';
        } else if (phonemes[index] == U'ɔ' && !nasal && beforeLast) {
            const bool closedSyllable = index + 2 < phonemes.size() && isConsonant(phonemes[index + 1]) &&
                                        isConsonant(phonemes[index + 2]) && !isOnsetSecond(phonemes[index + 2]);
            if (!closedSyllable && !doubledAfterO) phonemes[index] = U'o';
        }
    }
}

// "ʁəvəniʁ" loses the schwa that stands between vowel + consonant and consonant + vowel.
void dropSchwas(std::u32string& phonemes) {
    // The pattern vowel, consonant, ə, consonant, vowel needs at least five scalars.
    if (phonemes.size() < 5) return;
    // The loop starts at 2 so both neighbours on each side exist. After an erase, the index is not
    // advanced past a scalar, so the consonant that moved into place is checked next.
    for (std::size_t index = 2; index + 2 < phonemes.size(); ++index) {
        if (phonemes[index] == U'ə' && isConsonant(phonemes[index - 1]) && isVowel(phonemes[index - 2]) &&
            isConsonant(phonemes[index + 1]) && isVowel(phonemes[index + 2])) {
            phonemes.erase(index, 1);
        }
    }
}

// Inserts ː after the last vowel when the spelling matches the circumflex pattern and that vowel
// is o or y.
void lengthenCircumflex(std::u32string& phonemes, const RegexText& word) {
    if (!contains(patterns().longCircumflex, word)) return;
    const int index = lastVowelIndex(phonemes);
    if (index >= 0 && (phonemes[static_cast<std::size_t>(index)] == U'o' || phonemes[static_cast<std::size_t>(index)] == U'y')) {
        phonemes.insert(static_cast<std::size_t>(index) + 1, 1, U'ː');
    }
}

}  // namespace

bool isConsonant(char32_t scalar) { return consonants.find(scalar) != std::u32string_view::npos; }

// Compiles the pattern on every call, so a pattern that fails to compile yields an empty vector.
std::vector<std::string> allMatches(std::string_view text, std::string_view pattern) {
    const auto expression = compiled(pattern);
    return expression ? firstGroups(*expression, RegexText(text), text) : std::vector<std::string>{};
}

std::string mapToEspeak(std::string_view ipa, std::string_view word) {
    // ASCII g becomes the IPA ɡ, and ɥ is folded into y.
    auto phonemes = replacedScalars(replacedScalars(UnicodeText::scalars(ipa), U'g', U'ɡ'), U'ɥ', U'y');
    std::erase(phonemes, U'ʼ');
    std::erase(phonemes, U'‿');
    // The written word is wrapped once and shared by every rule that matches on it.
    const RegexText written(word);
    devoiceB(phonemes, written);
    insertSchwa(phonemes, word);
    openEBeforeDoubledConsonant(phonemes, written, word);
    adjustMidVowels(phonemes, written, word);
    // The scan here starts at index 2, so the schwa that insertSchwa placed at index 1 is never
    // dropped again.
    dropSchwas(phonemes);
    // The palatal and glide rules work on UTF-8 text. Medial ɲ is rewritten first, so the final-ɲ
    // rule sees only a ɲ at the end.
    auto text = replaced(fromScalars(phonemes), "ɲ", patterns().medialPalatalNasal, "nj");
    text = replaced(text, "ɲ", patterns().finalPalatalNasal, "nj");
    text = replaced(text, "ij", patterns().glideAfterCluster, "i");
    // Converted back to scalars so that lengthenCircumflex counts positions in scalars, not bytes.
    phonemes = UnicodeText::scalars(text);
    lengthenCircumflex(phonemes, written);
    return fromScalars(phonemes);
}

}  // namespace tessaro::FrenchPhonology
