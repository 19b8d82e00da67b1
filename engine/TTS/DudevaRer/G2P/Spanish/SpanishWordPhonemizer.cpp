/*
 * Turns one Spanish word into phonemes with stress marks. Letters outside the Spanish alphabet are
 * folded or dropped, then each letter adds consonant, vowel or glide segments, reading ahead for
 * ch, ll, rr, qu and gu. syllabify first settles which i and u act as vowels, changing the
 * segments in place, then groups vowels and glides into nuclei and shares out the consonants
 * between them; syllables hold indices into that same segment vector. The stressed syllable comes
 * from a written accent or from the word's last letter, and each syllable is written as onset,
 * glides, mark, vowel and coda.
 */
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishWordPhonemizer.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace tessaro::SpanishG2P {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

// A glide is an unaccented i, u or ü, or a y, that can share a syllable with a vowel; repairGlides
// may turn it into a vowel.
enum class SegmentKind { consonant, vowel, glide };

// `phone` is empty for a medial h, and `accented` marks a vowel written with an accent, which
// decides the stress.
struct Segment {
    std::string phone;
    SegmentKind kind;
    bool accented = false;
};

// Positions in the word's segment vector; the nucleus holds only vowels and glides, and onset and
// coda only consonants.
struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
};

// Lowercase only; words are lowercased before folding.
constexpr std::u32string_view spanishLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
constexpr std::u32string_view vowelLetters = U"aeiouáéíóúü";
constexpr std::u32string_view frontVowelLetters = U"eiéí";
constexpr std::string_view primaryMark = "ˈ";
constexpr std::string_view secondaryMark = "ˌ";

bool isIn(std::u32string_view set, char32_t letter) { return set.find(letter) != std::u32string_view::npos; }

// Pairs that may open a syllable together, so "otro" splits as o.tɾo and "atlas" as a.tlas.
bool isOnsetCluster(std::string_view phones) {
    static constexpr std::string_view clusters[] = {"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ",
                                                    "pl", "bl", "kl", "ɡl", "fl", "tl"};
    for (const auto cluster : clusters) {
        if (cluster == phones) return true;
    }
    return false;
}

// Vowel-plus-glide pairs written as one symbol; the stress mark goes before the whole symbol.
std::optional<std::string_view> fallingDiphthong(std::string_view phones) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    for (const auto& [pair, symbol] : table) {
        if (pair == phones) return symbol;
    }
    return std::nullopt;
}

// Only the accent is removed here; whether a vowel was accented is kept in Segment::accented.
char32_t stripAccent(char32_t letter) {
    switch (letter) {
        case U'á': return U'a';
        case U'é': return U'e';
        case U'í': return U'i';
        case U'ó': return U'o';
        case U'ú': case U'ü': return U'u';
        default: return letter;
    }
}

std::string utf8(char32_t scalar) {
    std::string text;
    UnicodeText::appendUtf8(text, scalar);
    return text;
}

// What one letter adds, given the letters after it and the segments so far.
// Returns how many following letters it consumed.
std::size_t appendLetter(const std::u32string& letters, std::size_t i, std::vector<Segment>& segments) {
    const char32_t letter = letters[i];
    const bool atEnd = i + 1 == letters.size();
    // At the end `next` is U'\0', which matches no letter below.
    const char32_t next = atEnd ? U'\0' : letters[i + 1];
    const auto consonant = [&](std::string phone) { segments.push_back({std::move(phone), SegmentKind::consonant}); };
    const auto lastPhoneIs = [&](std::string_view phone) { return !segments.empty() && segments.back().phone == phone; };
    switch (letter) {
        // a, e and o are always vowels, marked accented when written with an accent.
        case U'a': case U'e': case U'o': case U'á': case U'é': case U'ó':
            segments.push_back({utf8(stripAccent(letter)), SegmentKind::vowel, letter != stripAccent(letter)});
            return 0;
        // Unaccented i, u and ü start as glides; the ü of "pingüino" is pronounced as u.
        case U'i': case U'u': case U'ü':
            segments.push_back({utf8(stripAccent(letter)), SegmentKind::glide});
            return 0;
        // í and ú are accented vowels, which breaks up a diphthong: "día" has two syllables.
        case U'í': case U'ú':
            segments.push_back({utf8(stripAccent(letter)), SegmentKind::vowel, true});
            return 0;
        case U'y':
            // Word-final y after u, as in "muy", makes the u the vowel and adds j as a consonant.
            // Before a vowel y is the consonant ʝ, as in "yo"; elsewhere, as in "hoy", it is the
            // glide i.
            if (atEnd && lastPhoneIs("u")) {
                segments.back().kind = SegmentKind::vowel;
                consonant("j");
            } else if (!atEnd && isIn(vowelLetters, next)) {
                consonant("ʝ");
            } else {
                segments.push_back({"i", SegmentKind::glide});
            }
            return 0;
        case U'c':
            // ch is ʧ and consumes the h; c before e or i is θ, and k elsewhere, including at the
            // end.
            if (atEnd) {
                consonant("k");
            } else if (next == U'h') {
                consonant("ʧ");
                return 1;
            } else {
                consonant(isIn(frontVowelLetters, next) ? "θ" : "k");
            }
            return 0;
        case U'q':
            // The u after q is silent and consumed: "que" gives k and e.
            consonant("k");
            return next == U'u' ? 1 : 0;
        case U'g':
            // Word-final g after n turns that n into ŋ and adds no phone of its own. g before e or
            // i is x ("gente"), and gu before e or i is ɡ with the u consumed ("guerra").
            if (atEnd && lastPhoneIs("n")) {
                segments.back().phone = "ŋ";
            } else if (!atEnd && isIn(frontVowelLetters, next)) {
                consonant("x");
            } else if (next == U'u' && i + 2 < letters.size() && isIn(frontVowelLetters, letters[i + 2])) {
                consonant("ɡ");
                return 1;
            } else {
                consonant("ɡ");
            }
            return 0;
        case U'j': consonant("x"); return 0;
        // A medial h produces no sound but keeps the vowels around it apart.
        case U'h':
            // An initial or final h adds nothing; a medial one, as in "ahora", becomes an empty
            // consonant that ends the nucleus before it.
            if (i != 0 && !atEnd) consonant("");
            return 0;
        case U'l':
            // ll is ʎ and consumes the second l.
            consonant(next == U'l' ? "ʎ" : "l");
            return next == U'l' ? 1 : 0;
        case U'r':
            // rr is the trill r. A single r is trilled at the start or after n, l or s ("honra"),
            // and a tap ɾ elsewhere ("pero").
            if (next == U'r') {
                consonant("r");
                return 1;
            }
            consonant(i == 0 || lastPhoneIs("n") || lastPhoneIs("l") || lastPhoneIs("s") ? "r" : "ɾ");
            return 0;
        case U'ñ': consonant("ɲ"); return 0;
        case U'v': consonant("b"); return 0;
        case U'z': consonant("θ"); return 0;
        case U'x':
            // x gives two consonant segments, k and s.
            consonant("k");
            consonant("s");
            return 0;
        // Any other letter, such as b, d, f, k, m, n, p, s, t or w, is its own phone.
        default: consonant(utf8(letter)); return 0;
    }
}

std::vector<Segment> segment(const std::u32string& letters) {
    std::vector<Segment> segments;
    // The count appendLetter returns is added to i and the loop then steps once more, skipping the
    // consumed letters: "chico" reads c, i, c, o.
    for (std::size_t i = 0; i < letters.size(); ++i) i += appendLetter(letters, i, segments);
    return segments;
}

bool isConsonant(const Segment& segment) { return segment.kind == SegmentKind::consonant; }
bool isGlide(const Segment& segment) { return segment.kind == SegmentKind::glide; }

// Turns glides into vowels where they cannot lean on a vowel, or where Spanish
// keeps a hiatus after l and r.
void repairGlides(std::vector<Segment>& segments) {
    // segments[0] is read, so the vector must not be empty; syllabify returns early for an empty
    // word.
    const std::size_t n = segments.size();
    // A glide that starts the word and stands alone or before a consonant is a vowel, as in "un".
    if (isGlide(segments[0]) && (n == 1 || isConsonant(segments[1]))) segments[0].kind = SegmentKind::vowel;
    for (std::size_t j = 1; j < n; ++j) {
        // A glide after a consonant is a vowel when a consonant or the word end follows it: "sin",
        // "casi".
        if (!isGlide(segments[j]) || !isConsonant(segments[j - 1])) continue;
        if (j + 1 == n || isConsonant(segments[j + 1])) segments[j].kind = SegmentKind::vowel;
    }
    // Before a vowel, a glide after l, r or ɾ becomes a vowel when that consonant starts the word
    // or follows a consonant, as in "cliente" (kli.en.te), and always after the trill r.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const auto& before = segments[i - 1].phone;
        if (!isGlide(segments[i]) || segments[i + 1].kind != SegmentKind::vowel) continue;
        if (before != "l" && before != "r" && before != "ɾ") continue;
        if (i == 1 || isConsonant(segments[i - 2]) || before == "r") segments[i].kind = SegmentKind::vowel;
    }
    // Of two glides in a row the second becomes the vowel: in "cuida" u stays a glide and i
    // becomes the vowel.
    for (std::size_t i = 1; i < n; ++i) {
        if (isGlide(segments[i]) && isGlide(segments[i - 1])) segments[i].kind = SegmentKind::vowel;
    }
}

std::vector<std::vector<std::size_t>> nuclei(const std::vector<Segment>& segments) {
    std::vector<std::vector<std::size_t>> runs;
    std::vector<std::size_t> current;
    bool holdsVowel = false;
    const auto close = [&] {
        if (!current.empty()) runs.push_back(std::move(current));
        current.clear();
        holdsVowel = false;
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The empty consonant of a medial h also ends a run.
        if (isConsonant(segments[i])) {
            close();
            continue;
        }
        const bool isVowel = segments[i].kind == SegmentKind::vowel;
        // A second vowel ends the run, so a glide between two vowels stays with the first: a, i, a
        // gives the nuclei "ai" and "a".
        if (isVowel && holdsVowel) close();  // hiatus
        current.push_back(i);
        holdsVowel = holdsVowel || isVowel;
    }
    close();
    return runs;
}

std::vector<Syllable> syllabify(std::vector<Segment>& segments) {
    // An empty word has no syllables, and repairGlides must not see an empty vector.
    if (segments.empty()) return {};
    repairGlides(segments);
    const auto runs = nuclei(segments);
    std::vector<Syllable> syllables(runs.size());
    std::size_t next = 0;  // the first segment not yet placed
    for (std::size_t k = 0; k < runs.size(); ++k) {
        std::vector<std::size_t> between;
        for (; next < runs[k].front(); ++next) between.push_back(next);
        // The first syllable takes every leading consonant; a single consonant between nuclei
        // opens the next syllable ("ca.sa").
        if (k == 0 || between.size() < 2) {
            syllables[k].onset = std::move(between);
        } else {
            const auto& last = segments[between.back()].phone;
            const auto& beforeLast = segments[between[between.size() - 2]].phone;
            const std::size_t onsetSize = isOnsetCluster(beforeLast + last) ? 2 : 1;
            syllables[k - 1].coda.assign(between.begin(), between.end() - static_cast<std::ptrdiff_t>(onsetSize));
            syllables[k].onset.assign(between.end() - static_cast<std::ptrdiff_t>(onsetSize), between.end());
        }
        syllables[k].nucleus = runs[k];
        next = runs[k].back() + 1;
    }
    // A word without nuclei, such as "pst", has no syllables and its consonants stay unplaced.
    if (!syllables.empty()) {
        // Consonants after the last nucleus close the last syllable.
        for (; next < segments.size(); ++next) syllables.back().coda.push_back(next);
    }
    return syllables;
}

std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
    if (syllables.empty()) return 0;
    // The first nucleus holding an accented vowel wins.
    for (std::size_t s = 0; s < syllables.size(); ++s) {
        for (const auto index : syllables[s].nucleus) {
            if (segments[index].accented) return s;
        }
    }
    if (syllables.size() == 1) return 0;
    // A word ending in a, e, i, o, u, n or s stresses the second-to-last syllable ("casa"), any
    // other the last ("papel", "estoy"). Only one-byte final characters are compared, and the word
    // is the unfolded lowercase form.
    const auto characters = TextCharacters::characters(word);
    const bool endsInVowelNOrS = !characters.empty() && characters.back().size() == 1 &&
                                 std::string_view("aeiouns").find(characters.back()) != std::string_view::npos;
    return endsInVowelNOrS ? syllables.size() - 2 : syllables.size() - 1;
}

std::string written(const Segment& segment) {
    // The glide phone is always i or u, since ü was stripped to u, so glides are written j or w.
    if (!isGlide(segment)) return segment.phone;
    return segment.phone == "i" ? "j" : "w";
}

// The nucleus split where the stress mark goes: before its vowel, or before a
// falling diphthong's symbol.
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
    const auto& parts = syllable.nucleus;
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t k = from; k < to; ++k) text += written(segments[parts[k]]);
        return text;
    };
    const std::size_t n = parts.size();
    // A final vowel-plus-glide pair from the table puts everything before it in front of the mark
    // and its symbol after: the first syllable of "aire" gives ("", "I").
    if (n >= 2 && isGlide(segments[parts[n - 1]]) && segments[parts[n - 2]].kind == SegmentKind::vowel) {
        if (const auto symbol = fallingDiphthong(segments[parts[n - 2]].phone + segments[parts[n - 1]].phone)) {
            return {joined(0, n - 2), std::string(*symbol)};
        }
    }
    // Otherwise the mark goes before the first vowel, so leading glides come first: "cuida" gives
    // ("w", "i"). With no vowel it goes before the last part.
    std::size_t split = n - 1;
    for (std::size_t k = 0; k < n; ++k) {
        if (segments[parts[k]].kind == SegmentKind::vowel) {
            split = k;
            break;
        }
    }
    return {joined(0, split), joined(split, n)};
}

std::string_view stressMark(std::size_t syllable, std::size_t stressed, Stress stress) {
    // Unstressed words carry no mark at all.
    if (stress == Stress::none) return {};
    if (syllable == stressed) return stress == Stress::primary ? primaryMark : secondaryMark;
    // With primary stress, even-numbered syllables at least two before the stressed one get ˌ:
    // "universidad", stressed on syllable 4, gets ˌ on syllables 0 and 2.
    const bool leadsUpToStress = syllable + 1 < stressed && syllable % 2 == 0;
    return stress == Stress::primary && leadsUpToStress ? secondaryMark : std::string_view{};
}

std::string phones(const std::vector<std::size_t>& indices, const std::vector<Segment>& segments) {
    std::string text;
    // The empty phone of a medial h adds nothing.
    for (const auto index : indices) text += segments[index].phone;
    return text;
}

// Open-mid e before n and another consonant: "centro", not "bien".
bool opensE(std::size_t stressed, const std::vector<Syllable>& syllables, const std::vector<Segment>& segments) {
    const auto& coda = syllables[stressed].coda;
    if (coda.empty() || segments[coda.front()].phone != "n") return false;
    // A coda of n and more consonants opens the e. With n alone, the next syllable's onset must
    // not be empty, which rules out a word-final n, as in "bien".
    if (coda.size() > 1) return true;
    return stressed + 1 < syllables.size() && !syllables[stressed + 1].onset.empty();
}

}  // namespace

// Accented vowels and ü count as vowels; y does not.
bool isVowelLetter(char32_t letter) { return isIn(vowelLetters, letter); }

std::string foldForeign(std::string_view word) {
    std::string folded;
    TextCharacters::forEachCharacter(word, [&](std::string_view character) {
        const auto scalars = UnicodeText::scalars(character);
        // A character that is already one Spanish letter is kept as it is.
        if (scalars.size() == 1 && isIn(spanishLetters, scalars.front())) {
            folded += character;
            return;
        }
        // Otherwise it is decomposed and its diacritics dropped. The rest is kept only if every
        // remaining scalar is a Spanish letter, so "à" gives "a" and "ö" gives "o", while "ß" is
        // dropped whole.
        std::string remaining;
        for (const char32_t scalar : UnicodeText::scalars(UnicodeText::normalizeNfd(character))) {
            if (!UnicodeScalar::isDiacritic(scalar)) UnicodeText::appendUtf8(remaining, scalar);
        }
        bool allSpanish = !remaining.empty();
        for (const char32_t scalar : UnicodeText::scalars(remaining)) allSpanish = allSpanish && isIn(spanishLetters, scalar);
        if (allSpanish) folded += remaining;
    });
    return folded;
}

std::string phonemizeWord(std::string_view word, Stress stress) {
    // NFC before lowercasing lets accented letters match the tables as single scalars.
    const std::string w = UnicodeText::lowercased(UnicodeText::normalizeNfc(word));
    // A primarily stressed word of at least seven characters ending in "mente" keeps the stress of
    // its stem and adds a stressed "mente": "lentamente" gives the phonemes of "lenta" followed by
    // "mˈente". The suffix is five ASCII bytes, so cutting five bytes removes exactly that suffix.
    if (stress == Stress::primary && w.ends_with("mente") && TextCharacters::characters(w).size() >= 7) {
        return phonemizeWord(std::string_view(w).substr(0, w.size() - 5), Stress::primary) + "mˈente";
    }
    // Folding applies only to the segments; stressedSyllable below reads the unfolded w.
    auto segments = segment(UnicodeText::scalars(foldForeign(w)));
    const auto syllables = syllabify(segments);
    // A word with no nucleus, such as "pst", is its phones joined without marks.
    if (syllables.empty()) {
        std::string all;
        for (const auto& segment : segments) all += segment.phone;
        return all;
    }
    const std::size_t stressed = stressedSyllable(w, segments, syllables);
    std::string result;
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        auto [beforeMark, afterMark] = nucleus(syllables[i], segments);
        // Only an afterMark of exactly "e" changes, so a falling diphthong's symbol is left alone:
        // "centro" gives θˈɛntɾo.
        if (stress == Stress::primary && i == stressed && afterMark == "e" && opensE(i, syllables, segments)) {
            afterMark = "ɛ";
        }
        // Each syllable is written as onset, the glides before the vowel, the mark, the vowel
        // part, then the coda.
        result += phones(syllables[i].onset, segments);
        result += beforeMark;
        result += stressMark(i, stressed, stress);
        result += afterMark;
        result += phones(syllables[i].coda, segments);
    }
    return result;
}

}  // namespace tessaro::SpanishG2P
