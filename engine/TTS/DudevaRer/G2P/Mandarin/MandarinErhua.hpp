#pragma once

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <string>
#include <vector>

// R-colouring: whether a word's final 儿 is a suffix, and folding such
// suffixes into the syllable before them.
namespace tessaro::MandarinErhua {

// `word` and `preceding` are characters (extended grapheme clusters); `preceding`
// is what came before the word in the same run of text.
bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);

// Each "er" marked as a suffix merges into the syllable before it (unless that
// is empty or "er" itself), which keeps its own tone.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace tessaro::MandarinErhua
