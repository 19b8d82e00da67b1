#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro {

// Cuts a text at added tokens, compared by user-perceived character (canonically
// equivalent characters are equal). At each character the longest token that
// follows wins; of equal lengths, the earlier one in the given order.
class AddedTokenCutter {
public:
    struct Token {
        std::string content;
        std::int64_t id;
    };
    // An added token's identifier, or a run of ordinary text (a view into the text cut).
    struct Segment {
        bool isAdded;
        std::int64_t id;
        std::string_view text;
    };

    // Tokens of no characters never match; with `requiredFirst`, only tokens whose
    // first character is that one can match.
    explicit AddedTokenCutter(const std::vector<Token>& tokens, std::string_view requiredFirst = {});

    // The tokens by character count, longest first, equal counts in the given order.
    static std::vector<Token> sortedLongestFirst(std::vector<Token> tokens);

    // `text` must be well-formed UTF-8.
    std::vector<Segment> cut(std::string_view text) const;

private:
    struct Candidate {
        std::vector<std::string> characters;  // canonical (NFC) form
        std::int64_t id;
    };
    // Keyed by the canonical first character; each list longest first.
    TextTable<std::vector<Candidate>> byFirstCharacter_;
};

}  // namespace tessaro
