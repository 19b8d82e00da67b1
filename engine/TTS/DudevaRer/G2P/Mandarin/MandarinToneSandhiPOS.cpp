/*
 * Applies Mandarin tone sandhi using a word segmentation and one part-of-speech tag per word. The
 * inputs are checked first, so a bad call throws before any tone changes. The 不 and 一 pass then
 * runs over the whole sequence. The third-tone pass runs after it, so the third-tone rule sees the
 * tones the first pass changed.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

#include <optional>
#include <stdexcept>

namespace tessaro::MandarinToneSandhiPOS {
namespace {

using MandarinPinyinNormalizer::Syllable;

void checkObligations(const std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags) {
    if (tags.size() != words.size()) {
        throw std::invalid_argument("MandarinToneSandhiPOS: expected one tag per word range, got " +
                                    std::to_string(tags.size()) + " tags for " + std::to_string(words.size()) +
                                    " ranges");
    }
    // Zero or one syllable needs no words, since no rule can fire.
    if (syllables.size() >= 2 && words.empty()) {
        throw std::invalid_argument("MandarinToneSandhiPOS: two or more syllables need at least one word range");
    }
    for (const auto& word : words) {
        // Words may overlap or leave gaps; only their bounds are checked.
        if (word.lower > word.upper || word.upper > syllables.size()) {
            throw std::invalid_argument("MandarinToneSandhiPOS: word range " + std::to_string(word.lower) + "..<" +
                                        std::to_string(word.upper) + " lies outside the " +
                                        std::to_string(syllables.size()) + " syllables");
        }
    }
}

// For each syllable, the word it belongs to; where words overlap the later one wins.
std::vector<std::optional<std::size_t>> wordOfSyllable(std::size_t count, const std::vector<WordRange>& words) {
    // Syllables covered by no word stay empty.
    std::vector<std::optional<std::size_t>> owner(count);
    for (std::size_t word = 0; word < words.size(); ++word) {
        for (std::size_t index = words[word].lower; index < words[word].upper && index < count; ++index) {
            owner[index] = word;
        }
    }
    return owner;
}

void applyBuYiSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                     const std::vector<std::string>& tags) {
    const auto owner = wordOfSyllable(syllables.size(), words);
    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        Syllable& syllable = syllables[index];
        const Syllable& next = syllables[index + 1];
        // The next syllable has not been visited yet, so its tone here is the one it came with.
        if (syllable.base == "bu" && syllable.tone == 4 && next.tone == 4) {
            // A-not-A questions (是不是) keep 不 in tone 4.
            const bool isQuestionForm = index > 0 && syllables[index - 1].base == next.base;
            if (!isQuestionForm) syllable.tone = 2;
        } else if (syllable.base == "yi" && syllable.tone == 1) {
            const auto word = owner[index];
            // The exception needs the word of 一 to be exactly one syllable tagged m. Otherwise 一
            // follows the next tone, and a neutral-tone (5) neighbour leaves it at 1.
            const bool isLoneNumeral = word && words[*word].upper - words[*word].lower == 1 && tags[*word] == "m";
            if (isLoneNumeral) continue;
            if (next.tone >= 1 && next.tone <= 3) syllable.tone = 4;
            else if (next.tone == 4) syllable.tone = 2;
        }
    }
}

void applyThirdToneSandhi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words) {
    for (const auto& word : words) {
        // Within a word, left to right on the current tones: 3 3 3 becomes 2 2 3, because each
        // syllable is compared with a neighbour not yet lowered.
        for (std::size_t index = word.lower; index + 1 < word.upper; ++index) {
            if (syllables[index].tone == 3 && syllables[index + 1].tone == 3) syllables[index].tone = 2;
        }
    }
    // Then across each pair of neighbouring entries in the word list, after the in-word pass:
    // words [3 3][3] become 2 2 3. Empty words are skipped.
    for (std::size_t word = 0; word + 1 < words.size(); ++word) {
        const WordRange& first = words[word];
        const WordRange& second = words[word + 1];
        if (first.lower == first.upper || second.lower == second.upper) continue;
        if (syllables[first.upper - 1].tone == 3 && syllables[second.lower].tone == 3) {
            syllables[first.upper - 1].tone = 2;
        }
    }
}

}  // namespace

void apply(std::vector<Syllable>& syllables, const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    checkObligations(syllables, words, tags);
    if (syllables.size() < 2) return;
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

}  // namespace tessaro::MandarinToneSandhiPOS
