/*
 * Checks how text is cut into chunks of at most maxLength, counted either in user-perceived
 * characters or in Unicode scalars. Cuts fall at whitespace, which is dropped, or after boundary
 * punctuation, which stays on the left chunk. A run with no such point is cut hard at the limit.
 */
#include "engine/TTS/Shared/PhonemeChunker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace chunker = tessaro::PhonemeChunker;
using Chunks = std::vector<std::string>;

namespace {

struct Case {
    std::string text;
    int maxLength;
    bool defaultBoundaries;
    Chunks byCharacters;
    Chunks byScalars;
};

// Six letters, each followed by a combining acute accent: six characters, twelve scalars.
const std::string accented = "a\u0301e\u0301i\u0301o\u0301u\u0301y\u0301";

}  // namespace

TEST(PhonemeChunkerTest, CutsAtNaturalPausesInBothUnits) {
    // When scalars are counted, the first chunk of the accented text stops after i, and its accent
    // opens the second chunk. Edge whitespace is trimmed, a whitespace-only or empty text gives no
    // chunks, and an invalid byte becomes U+FFFD.
    const std::vector<Case> cases = {
        {"abcd efgh", 5, true, {"abcd", "efgh"}, {"abcd", "efgh"}},
        {"ab,cdefgh", 4, true, {"ab,", "cdef", "gh"}, {"ab,", "cdef", "gh"}},
        {"abcde", 5, true, {"abcde"}, {"abcde"}},
        {" ab ", 4, true, {"ab"}, {"ab"}},
        {"   ", 2, true, {}, {}},
        {"", 3, true, {}, {}},
        {"  abcdefgh", 4, true, {"abcd", "efgh"}, {"abcd", "efgh"}},
        {",abcdef", 4, true, {",abc", "def"}, {",abc", "def"}},
        {accented, 5, true,
         {"a\u0301e\u0301i\u0301o\u0301u\u0301", "y\u0301"},
         {"a\u0301e\u0301i", "\u0301o\u0301u\u0301", "y\u0301"}},
        {"ab,cdefgh", 4, false, {"ab,c", "defg", "h"}, {"ab,c", "defg", "h"}},
        {"ab cdefgh", 4, false, {"ab", "cdef", "gh"}, {"ab", "cdef", "gh"}},
        {"ab\u2026cdefg", 4, true, {"ab\u2026", "cdef", "g"}, {"ab\u2026", "cdef", "g"}},
        {"ab\u2014cd\tef\ngh", 3, true, {"ab\u2014", "cd", "ef", "gh"}, {"ab\u2014", "cd", "ef", "gh"}},
        {"a\xFF" "b", 5, true, {"a\uFFFDb"}, {"a\uFFFDb"}},
    };
    const std::set<std::string, std::less<>> none;
    for (const auto& row : cases) {
        // Without boundaries, commas no longer end a chunk but whitespace still does, as the rows
        // marked false show.
        const auto& boundaries = row.defaultBoundaries ? chunker::defaultBoundaryPunctuation() : none;
        EXPECT_EQ(chunker::chunk(row.text, row.maxLength, boundaries, false), row.byCharacters) << row.text;
        EXPECT_EQ(chunker::chunk(row.text, row.maxLength, boundaries, true), row.byScalars) << row.text;
    }
}

TEST(PhonemeChunkerTest, DefaultBoundaries) {
    EXPECT_EQ(chunker::defaultBoundaryPunctuation(),
              (std::set<std::string, std::less<>>{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"}));
}

// A maximum of zero or below throws invalid_argument, even for empty text.
TEST(PhonemeChunkerTest, ZeroMaximumIsRefused) {
    EXPECT_THROW(chunker::chunk("abc", 0, chunker::defaultBoundaryPunctuation(), true), std::invalid_argument);
    EXPECT_THROW(chunker::chunk("", -1, chunker::defaultBoundaryPunctuation(), false), std::invalid_argument);
}
