#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Natural-language word segmentation of UTF-8 text (ICU's word break rules for English;
// the language is fixed, never guessed). Spaces and punctuation runs are not reported.
class WordTokenizer {
public:
    struct Token {
        std::string_view text;                     // a slice of the tokenized text
        std::vector<std::u32string> characters;    // its extended grapheme clusters, as scalars
    };

    // Every word token of the whole text, in order. Invalid UTF-8 reads as U+FFFD.
    static std::vector<Token> tokens(std::string_view text);
};

}  // namespace platform::text
