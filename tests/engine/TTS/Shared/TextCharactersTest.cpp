/*
 * Checks the text helpers. characters must split any text, broken UTF-8 and CRLF included, exactly
 * at the grapheme boundaries that UnicodeText reports. wellFormed replaces invalid bytes with
 * U+FFFD, and firstScalar decodes the leading code point.
 */
#include "engine/TTS/Shared/TextCharacters.hpp"

#include "platform/text/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace characters = tessaro::TextCharacters;

// Splitting ASCII runs by hand gives the same characters as ICU over the whole text.
TEST(TextCharactersTest, CharactersMatchIcuGraphemeClusters) {
    const std::string texts[] = {
        "",
        "plain ascii, words.",
        "a\r\nb\n\rc\r",
        "e\u0301 x\u0301\u0302y",
        "\U0001F469\u200D\U0001F4BB ok \U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7!",
        "\u0600a \u0600\u0661 b",
        "\xFF" "a\xC3(\xE2\x82 z\xF0",
        "\u0915\u094D\u0937 \uAC00\u11A8 1\uFE0F\u20E3",
    };
    for (const auto& text : texts) {
        std::vector<std::string_view> expected;
        // Consecutive byte offsets in the boundary list delimit each expected character.
        const auto boundaries = platform::text::UnicodeText::graphemeBoundaries(text);
        for (std::size_t index = 1; index < boundaries.size(); ++index) {
            expected.push_back(std::string_view(text).substr(boundaries[index - 1], boundaries[index] - boundaries[index - 1]));
        }
        EXPECT_EQ(characters::characters(text), expected) << text;
    }
}

TEST(TextCharactersTest, WellFormedAndFirstScalar) {
    EXPECT_EQ(characters::wellFormed("ok\u00E9"), "ok\u00E9");
    // The truncated sequence \xE2\x82 becomes a single U+FFFD, as does the lone \xFF.
    EXPECT_EQ(characters::wellFormed("a\xFF" "b\xE2\x82"), "a\uFFFDb\uFFFD");
    EXPECT_EQ(characters::firstScalar("\U0001F600x"), U'\U0001F600');
    EXPECT_EQ(characters::firstScalar("\u00E9"), U'\u00E9');
    EXPECT_EQ(characters::firstScalar("\u20ACx"), U'\u20AC');
    // Empty text yields U+FFFD rather than failing.
    EXPECT_EQ(characters::firstScalar(""), U'\uFFFD');
}
