#pragma once

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <cstddef>
#include <string>
#include <vector>

// Tone sandhi refined by word boundaries and part-of-speech tags, for callers
// that have a tagged segmentation.
namespace tessaro::MandarinToneSandhiPOS {

// The syllable indices of one word: lower included, upper excluded.
struct WordRange {
    std::size_t lower = 0;
    std::size_t upper = 0;
};

// One tag per word ("m" marks a numeral), words in text order. Throws
// std::invalid_argument, changing nothing, when the tags do not match the
// words, when two or more syllables have no word, or when a word lies outside
// the syllables.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
           const std::vector<std::string>& tags);

}  // namespace tessaro::MandarinToneSandhiPOS
