#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {
class DudevaRerLexicon;
}

// One French word's phonemes in the Kokoro French voice's symbols: citation
// forms, the lexicon, raw IPA brought into the voice's symbols, the stress mark
// and letter-by-letter acronyms. Pure functions, safe from any thread.
namespace tessaro::FrenchPhonology {

enum class Stress { primary, secondary, none };

struct Pronunciation {
    enum class Kind { lexicon, ipa };
    Kind kind;
    std::string phonemes;  // the voice's symbols for `lexicon`, raw IPA for `ipa`
    bool hAspire = false;  // only for `lexicon`
    bool operator==(const Pronunciation&) const = default;
};

struct WordPronunciation {
    std::string phonemes;
    bool hAspire = false;
    bool operator==(const WordPronunciation&) const = default;
};

using Lookup = std::function<std::optional<Pronunciation>(const std::string&)>;

// The pieces of a word between any of the separators, empty ones left out.
std::vector<std::string> nonEmptyParts(std::string_view text, std::string_view separators);

// A vowel of the French phoneme alphabet (glides are not).
bool isVowel(char32_t scalar);

// The citation form of a few short words first, then the lexicon.
std::optional<Pronunciation> lookup(const std::string& word, const DudevaRerLexicon& lexicon);

// The looked-up phonemes with the stress asked for; a word the lookup misses is
// put together from its parts between "-" and "'", or is empty.
WordPronunciation wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);

// The mark before the last vowel that is not a final schwa.
std::string addStress(std::string_view phonemes, Stress stress);
// -1 when there is no vowel.
int lastVowelIndex(std::u32string_view scalars);
std::string stripStress(std::string_view phonemes);

// All capitals, and one consonant letter or two to five letters without a vowel.
bool isSpelledAcronym(std::string_view text);
// The French letter names of a lower-case word, the last one stressed.
std::string spell(std::string_view word);

}  // namespace tessaro::FrenchPhonology
