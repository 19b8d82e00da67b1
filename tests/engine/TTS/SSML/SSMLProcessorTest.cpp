/*
 * Tests SSMLProcessor::process, which replaces recognised sub, say-as and phoneme elements with
 * their spoken text and records one phonetic override for each phoneme element. An override's word
 * index counts words in the returned text, not in the markup. Text with no usable element comes
 * back unchanged with no overrides.
 */
#include "engine/TTS/SSML/SSMLProcessor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaro::SSMLProcessingResult;
using tessaro::TtsPhoneticOverride;
using tessaro::SSMLProcessor::process;
using Strings = std::vector<std::string>;

namespace {

// No escaping is done, so ph and text must not hold a double quote.
std::string phoneme(const std::string& ph, const std::string& text) {
    return "<phoneme ph=\"" + ph + "\">" + text + "</phoneme>";
}

// Expects exactly one override; on none it records the failure and returns -1 so the caller's
// comparison also fails.
std::int64_t onlyWordIndex(const std::string& text) {
    const auto result = process(text);
    EXPECT_EQ(result.phoneticOverrides.size(), 1u) << text;
    return result.phoneticOverrides.empty() ? -1 : result.phoneticOverrides[0].wordIndex;
}

}  // namespace

TEST(SSMLProcessorTest, TextWithoutElementsComesBackAsWritten) {
    // "<speak>" is not replaced, the sub followed by a combining mark does not end on a character
    // boundary, and a phoneme without ph is not an element.
    for (const std::string text : {"Hello world", "a < b", "<speak>Hello</speak>", "<sub alias=\"x\">y</sub>\u0301",
                                   "<phoneme>no ph</phoneme>", ""}) {
        EXPECT_EQ(process(text), (SSMLProcessingResult{text, {}})) << text;
    }
}

TEST(SSMLProcessorTest, PhonemeElementBecomesItsTextAndAnOverride) {
    const auto result = process("Say " + phoneme("təˈmeɪtoʊ", "tomato") + " please.");
    EXPECT_EQ(result.text, "Say tomato please.");
    // "Say" is word 0, so the override is at index 1; ph without spaces is one token, while
    // scalarTokens splits it into one string per Unicode scalar.
    const TtsPhoneticOverride expected{
        1, {"təˈmeɪtoʊ"}, {"t", "ə", "ˈ", "m", "e", "ɪ", "t", "o", "ʊ"}, "təˈmeɪtoʊ", "tomato"};
    EXPECT_EQ(result.phoneticOverrides, std::vector<TtsPhoneticOverride>{expected});
}

TEST(SSMLProcessorTest, PhonemeTokens) {
    // Tokens split on spaces only, with padding dropped, while scalarTokens keeps each space as
    // its own entry.
    const auto spaced = process(phoneme("t ə m", "tom")).phoneticOverrides.at(0);
    EXPECT_EQ(spaced.tokens, (Strings{"t", "ə", "m"}));
    EXPECT_EQ(spaced.scalarTokens, (Strings{"t", " ", "ə", " ", "m"}));
    const auto padded = process(phoneme("  t  ə  ", "x")).phoneticOverrides.at(0);
    EXPECT_EQ(padded.tokens, (Strings{"t", "ə"}));
    EXPECT_EQ(padded.raw, "  t  ə  ");
    // A tab is not a separator, so "a\tb" stays one token.
    EXPECT_EQ(process(phoneme("a\tb", "x")).phoneticOverrides.at(0).tokens, (Strings{"a\tb"}));
    // An all-space ph still yields a single empty token.
    EXPECT_EQ(process(phoneme(" ", "x")).phoneticOverrides.at(0).tokens, (Strings{""}));
    // An apostrophe used as a stress mark stays in the pronunciation.
    EXPECT_EQ(process(phoneme("t'x", "tax")).phoneticOverrides.at(0).raw, "t'x");
}

TEST(SSMLProcessorTest, ElementTextKeepsItsSpaces) {
    // The element text is inserted with its spaces, but the override's word is trimmed.
    const auto result = process("a" + phoneme("t", " tomato ") + "b");
    EXPECT_EQ(result.text, "a tomato b");
    EXPECT_EQ(result.phoneticOverrides.at(0).word, "tomato");
}

TEST(SSMLProcessorTest, SubAndSayAsAreReplaced) {
    // The last case shows ill-formed UTF-8 outside any element is also replaced with U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"Ask <sub alias=\"Doctor\">Dr.</sub>", "Ask Doctor"},
        {"<say-as interpret-as=\"cardinal\">42</say-as> apples", "forty-two apples"},
        {"<say-as interpret-as=\"characters\">AB</say-as>", "A B"},
        {"On <say-as interpret-as=\"date\" format=\"dmy\">4/7/2024</say-as>.", "On fourth July twenty twenty-four."},
        {"<speak><sub alias=\"W3C\">World Wide Web Consortium</sub></speak>", "<speak>W3C</speak>"},
        {"a\xFF <sub alias=\"b\">c</sub>", "a\uFFFD b"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(process(text).text, expected) << text;
}

TEST(SSMLProcessorTest, WordIndexCountsWordsBeforeTheElementInTheReturnedText) {
    // Punctuation alone is not a word, while "#" and an emoji each count as one; "x" with no space
    // joins the element's word, so its index is 0.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"x" + phoneme("p", "word"), 0},
        {"don't " + phoneme("p", "word"), 1},
        {"# " + phoneme("p", "word"), 1},
        {"\U0001F600 " + phoneme("p", "word"), 1},
        {"one, two; " + phoneme("p", "word"), 2},
        // The elements before it count with their replacements, not their markup.
        {"<sub alias=\"Doctor\">Dr.</sub> " + phoneme("p", "word"), 1},
        {"<sub alias=\"Doctor Who\">DW</sub> " + phoneme("p", "word"), 2},
        {"<say-as interpret-as=\"digits\">12</say-as> " + phoneme("p", "word"), 2},
        // The prefix ends inside a character: its apostrophe alone still joins the word.
        {"ab'" + phoneme("p", "\u0301c"), 0},
    };
    for (const auto& [text, index] : cases) EXPECT_EQ(onlyWordIndex(text), index) << text;
}

TEST(SSMLProcessorTest, OverridesAscendAndEqualIndexesKeepTheLaterElementFirst) {
    // Returned text is "three and abc end": "three" is word 0 and "abc" is word 2, with the later
    // element ("2" on "c") ahead of the earlier one ("1" on "b").
    const auto result = process(phoneme("3", "three") + " and " + "a" + phoneme("1", "b") + phoneme("2", "c") + " end");
    EXPECT_EQ(result.text, "three and abc end");
    Strings order;
    std::vector<std::int64_t> indexes;
    for (const auto& item : result.phoneticOverrides) {
        order.push_back(item.raw);
        indexes.push_back(item.wordIndex);
    }
    EXPECT_EQ(order, (Strings{"3", "2", "1"}));
    EXPECT_EQ(indexes, (std::vector<std::int64_t>{0, 2, 2}));
}
