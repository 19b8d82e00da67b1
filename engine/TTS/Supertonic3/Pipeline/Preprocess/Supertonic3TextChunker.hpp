#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Cuts a request's text into chunks for one pass of the model chain each,
// preferring paragraph, then sentence, then comma, then word boundaries.
// Lengths count user-perceived characters. Invalid UTF-8 reads as U+FFFD.
class Supertonic3TextChunker {
public:
    // Trimmed, non-empty chunks in text order; none for blank text. A single
    // word longer than `maxLen` is kept whole as a chunk of its own.
    static std::vector<std::string> chunk(std::string_view text, std::int64_t maxLen);

private:
    static std::vector<std::string_view> splitParagraphs(std::string_view text);
    static std::vector<std::string_view> splitSentences(std::string_view text);
    static void packSentences(std::string_view text, std::int64_t maxLen, std::vector<std::string>& chunks);
    static void packCommas(std::string_view text, std::int64_t maxLen, std::vector<std::string>& chunks);
    static void packWords(std::string_view text, std::int64_t maxLen, std::vector<std::string>& chunks);
};

}  // namespace tessaro
