#pragma once

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Splits a run of Chinese characters into words with the jieba hidden Markov
// model: each character is tagged begin, middle, end or single by a Viterbi
// search, and a word ends at every end or single. An immutable value.
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

    // The words, which concatenated give back the text.
    std::vector<std::string> segment(std::string_view text) const;
    // The same over characters (extended grapheme clusters): each word's length in characters.
    std::vector<std::size_t> wordLengths(const std::vector<std::string_view>& characters) const;

    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace tessaro
