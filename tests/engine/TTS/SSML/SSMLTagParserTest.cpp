/*
 * Tests SSMLTagParser::parse, which returns each phoneme, sub and say-as element found in the
 * text, with its typed content and the range the whole element covers. Results run from the last
 * element to the first; of nested elements only the innermost one is returned, and elements that
 * do not start and end on character boundaries are skipped.
 */
#include "engine/TTS/SSML/SSMLTagParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaro::SSMLParsedTag;
using tessaro::SSMLTagParser::parse;
using Phoneme = SSMLParsedTag::Phoneme;
using Sub = SSMLParsedTag::Sub;
using SayAs = SSMLParsedTag::SayAs;

TEST(SSMLTagParserTest, TextWithoutMarkupHasNoTags) {
    EXPECT_TRUE(parse("").empty());
    EXPECT_TRUE(parse("Hello world").empty());
    // Bare "<" and ">" do not form an element.
    EXPECT_TRUE(parse("a < b > c").empty());
}

TEST(SSMLTagParserTest, PhonemeElementAndItsRange) {
    const std::string element = "<phoneme ph=\"t ə m ɑ t o ʊ\">tomato</phoneme>";
    const auto tags = parse("say " + element + " now");
    ASSERT_EQ(tags.size(), 1u);
    // The alphabet defaults to "ipa" when the element gives none.
    EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType(Phoneme{"ipa", "t ə m ɑ t o ʊ", "tomato"}));
    // The range starts after "say " and covers the whole element, tags included.
    EXPECT_EQ(tags[0].range.location, 4u);
    EXPECT_EQ(tags[0].range.length, element.size());
}

TEST(SSMLTagParserTest, ElementsAndAttributes) {
    using Type = SSMLParsedTag::TagType;
    // Element and attribute names match regardless of case, and either quote kind may enclose a
    // value.
    const std::vector<std::pair<std::string, std::vector<Type>>> cases = {
        {"<PHONEME PH='x'>y</Phoneme>", {Phoneme{"ipa", "x", "y"}}},
        {"<phoneme alphabet=\"x-sampa\" ph=\"t@\">to</phoneme>", {Phoneme{"x-sampa", "t@", "to"}}},
        {"<phoneme ph=\"\"></phoneme>", {Phoneme{"ipa", "", ""}}},
        {"<SAY-AS INTERPRET-AS='cardinal'>5</SAY-AS>", {SayAs{"cardinal", std::nullopt, "5"}}},
        {"<say-as interpret-as=\"date\">1/2/2003</say-as>", {SayAs{"date", std::nullopt, "1/2/2003"}}},
        {"<say-as interpret-as=\"date\" format=\"dmy\">1/2/2003</say-as>", {SayAs{"date", "dmy", "1/2/2003"}}},
        {"<Sub Alias=\"Doctor\">Dr.</SUB>", {Sub{"Doctor", "Dr."}}},
        {"<sub alias=\"a\" alias=\"b\">c</sub>", {Sub{"a", "c"}}},           // the first occurrence counts
        {"<sub alias=\"&amp;\">&lt;</sub>", {Sub{"&amp;", "&lt;"}}},         // no entity decoding
        // A value ends at the quote that matches its opening one.
        {"<phoneme ph=\"t'x\">tax</phoneme>", {Phoneme{"ipa", "t'x", "tax"}}},
        {"<phoneme ph='a\"b'>ab</phoneme>", {Phoneme{"ipa", "a\"b", "ab"}}},
        // Not returned: missing required attributes, mismatched quotes, a name
        // inside another word, self-closing and unclosed forms, other elements.
        {"<phoneme alphabet=\"ipa\">x</phoneme>", {}},
        {"<sub>x</sub>", {}},
        {"<say-as format=\"dmy\">1/2/3</say-as>", {}},
        {"<phoneme ph=\"x'>y</phoneme>", {}},
        {"<sub xalias=\"a\">b</sub>", {}},
        {"<sub alias=\"a\"/>", {}},
        {"<sub alias=\"a\">b", {}},
        {"<sub alias=\"a\">b</phoneme>", {}},
        {"<speak><break time=\"1s\"/><prosody rate=\"slow\">x</prosody></speak>", {}},
        {"<sub  alias=\"a\">b</sub>", {Sub{"a", "b"}}},
        {"<sub\talias=\"a\">b</sub>", {Sub{"a", "b"}}},
        {"<subalias=\"a\">b</sub>", {}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<Type> types;
        // Only the types are compared, so each case checks which elements were found and what they
        // held.
        for (const auto& tag : parse(text)) types.push_back(tag.type);
        EXPECT_EQ(types, expected) << text;
    }
}

TEST(SSMLTagParserTest, OnlyTheInnermostOfNestedElements) {
    // The outer say-as holds markup rather than plain text, and only the inner sub is returned.
    const std::string text = "<say-as interpret-as=\"cardinal\"><sub alias=\"one\">1</sub></say-as>";
    const auto tags = parse(text);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType(Sub{"one", "1"}));
    EXPECT_EQ(tags[0].range.location, text.find("<sub"));
}

TEST(SSMLTagParserTest, LaterElementsComeFirst) {
    // Three elements in input order sub, phoneme, say-as; parse returns them reversed.
    const auto tags = parse("<sub alias=\"A\">a</sub> middle <phoneme ph=\"b\">b</phoneme> "
                            "<say-as interpret-as=\"digits\">1</say-as>");
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<SayAs>(tags[0].type));
    EXPECT_TRUE(std::holds_alternative<Phoneme>(tags[1].type));
    EXPECT_TRUE(std::holds_alternative<Sub>(tags[2].type));
    EXPECT_GT(tags[0].range.location, tags[1].range.location);
    EXPECT_GT(tags[1].range.location, tags[2].range.location);
}

TEST(SSMLTagParserTest, ElementsOffCharacterBoundariesAreSkipped) {
    // A combining mark after the closing ">" joins it into one character.
    EXPECT_TRUE(parse("<sub alias=\"x\">y</sub>\u0301").empty());
    // A prepended mark before the "<" joins the "<" to it.
    EXPECT_TRUE(parse("\u0600<sub alias=\"x\">y</sub>").empty());
    // A combining mark at the very start has no base to join, so the "<" still begins its own
    // character.
    EXPECT_EQ(parse("\u0301<sub alias=\"x\">y</sub>").size(), 1u);
}
