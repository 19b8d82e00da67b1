#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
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

    using Visit = std::function<void(const Segment&)>;

    // Hands the segments of `text` to `visit` in order. `text` must be well-formed UTF-8.
    void cut(std::string_view text, const Visit& visit) const;

private:
    struct Candidate {
        std::vector<std::string> characters;  // canonical (NFC) form
        std::int64_t id;
    };
    class CanonicalCharacters;

    // Sends the segments found among the characters between `bounds` (byte
    // offsets in `text`); ordinary text waiting to be sent starts at
    // `bufferStart`. Returns the character where it stopped: the count, or
    // earlier where a token could run past a window that is not the last.
    std::size_t cutWindow(std::string_view text, const std::vector<std::size_t>& bounds, bool lastWindow,
                          CanonicalCharacters& canonical, std::size_t& bufferStart, const Visit& visit) const;

    // Keyed by the canonical first character; each list longest first.
    TextTable<std::vector<Candidate>> byFirstCharacter_;
};

}  // namespace tessaro
