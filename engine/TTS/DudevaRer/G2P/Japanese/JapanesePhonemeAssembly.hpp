#pragma once

#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseCutlet.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseTokenizer.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaro::JapaneseCutlet {

// The phonemes of one word or mark, and whether a space follows it.
struct Token {
    std::string surface;
    bool space = false;
};

// Normalises, segments and reads a text; words that together form an entry
// of `words` are spoken as one. Never fails; an empty text gives "".
std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const std::unordered_set<std::string>& words);

std::vector<Token> romajiTokens(const std::vector<Word>& words, const std::unordered_set<std::string>& dictionaryWords);

// Lets ʔ stick to its word: "iʔ te" becomes "iʔte".
std::string removingSpacesAroundGlottalStop(std::string_view text);

}  // namespace tessaro::JapaneseCutlet
