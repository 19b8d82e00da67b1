/*
 * Unit tests pin down the static helpers of VocabularyRescorer: similarity scoring and
 * normalization of text, the deduplicated forms built from vocabulary terms and their aliases,
 * carrying capitalization over to a replacement, word-boundary prefixes, lexical-core ranges,
 * aligning base words to UTF-8 byte ranges, and slicing by byte range. Most tests run a case table
 * in a loop and stream the input into the failure message, so a failure names its case. The cases
 * fix edge behavior on empty input, invalid bytes, multibyte characters and out-of-range bounds.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using Form = VocabularyRescorer::NormalizedForm;
using Range = std::optional<Utf8Range>;
using Aliases = std::optional<std::vector<std::string>>;

// The expected values match one minus an edit distance over the longer length: "kitten"/"sitting"
// needs 3 edits over 7 units, giving 1 - 3/7. "a\r\nb" against "a\nb" gives 2/3, so the CR LF pair
// counts as one unit.
TEST(VocabularyRescorerTest, StringSimilarity) {
    const struct { std::string a; std::string b; float expected; } cases[] = {
        {"", "", 1.0f},
        {"abc", "", 0.0f},
        {"Kubernetes", "kubernetes", 1.0f},
        {"color", "colour", 1.0f - 1.0f / 6.0f},
        {"caf\xC3\xA9", "cafe\xCC\x81", 1.0f},
        {"CAFÉ", "café", 1.0f},
        {"a\r\nb", "a\nb", 2.0f / 3.0f},
        {"a\r\nb", "acb", 2.0f / 3.0f},
        {"kitten", "sitting", 1.0f - 3.0f / 7.0f},
        {"\xFF\xFE", "\xFF", 0.5f},
    };
    // Each case runs in both argument orders, so the score must be symmetric.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

// Normalization lowercases, trims, and collapses whitespace runs to one space. It drops most
// punctuation: "foo.bar" joins into "foobar", but hyphens and apostrophes stay. U+00A0 is removed
// rather than turned into a space.
TEST(VocabularyRescorerTest, NormalizeForSimilarity) {
    const struct { const char* text; const char* expected; } cases[] = {
        {"  Hello,   World!  ", "hello world"}, {"Rock-n-Roll", "rock-n-roll"}, {"Café", "café"},
        {"a\r\nb", "a b"}, {"R&D", "rd"}, {"foo.bar", "foobar"}, {"foo . bar", "foo bar"},
        {"it's\tX", "it's x"}, {"a\u00A0b", "ab"}, {"", ""}, {"!!!", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::normalizeForSimilarity(c.text), c.expected) << c.text;
}

// Forms with the same normalized text are kept only once, and the first one wins. A term or alias
// that normalizes to empty, such as "!!", adds no form. The third field holds the alias as written
// and is empty for the term itself.
TEST(VocabularyRescorerTest, NormalizedForms) {
    EXPECT_EQ(VocabularyRescorer::normalizedForms("Kubernetes", {"kubernetes", "KUBERNETES!"}),
              (std::vector<Form>{{"kubernetes", 1, std::nullopt}}));
    EXPECT_EQ(VocabularyRescorer::normalizedForms("!!", {"", "Cube Entities", "cube entities"}),
              (std::vector<Form>{{"cube entities", 2, "Cube Entities"}}));
    EXPECT_TRUE(VocabularyRescorer::normalizedForms("", {}).empty());
}

// "iOS" and "ios" normalize alike, so both must yield the same merged list, which holds the
// aliases of both terms.
TEST(VocabularyRescorerTest, TermsDifferingInCaseShareAliases) {
    const CustomVocabularyContext vocabulary{
        {CustomVocabularyTerm("iOS", 1.0f, Aliases{{"eye OS"}}), CustomVocabularyTerm("ios", 1.0f, Aliases{{"i o s"}}),
         CustomVocabularyTerm("Linux")},
        0.5f, -12.0f, 0.52f, 0.54f, 3};
    const auto cache = VocabularyRescorer::prepareNormalizedForms(vocabulary);
    // The cache has one entry per term, and the case variants are not collapsed.
    EXPECT_EQ(cache.size(), 3u);
    const std::vector<Form> iosForms{{"ios", 1, std::nullopt}, {"eye os", 2, "eye OS"}, {"i o s", 3, "i o s"}};
    EXPECT_EQ(VocabularyRescorer::buildNormalizedForms(vocabulary.terms[0], vocabulary, cache), iosForms);
    EXPECT_EQ(VocabularyRescorer::buildNormalizedForms(vocabulary.terms[1], vocabulary, cache), iosForms);
    // A term the cache does not hold takes the same road without being stored.
    const CustomVocabularyTerm outsider("IOS", 1.0f, Aliases{{"apple os"}});
    EXPECT_EQ(VocabularyRescorer::buildNormalizedForms(outsider, vocabulary, cache),
              (std::vector<Form>{{"ios", 1, std::nullopt}, {"eye os", 2, "eye OS"}, {"i o s", 3, "i o s"},
                                 {"apple os", 2, "apple os"}}));
    EXPECT_TRUE(VocabularyRescorer::prepareNormalizedForms({{}, 0.5f, -12.0f, 0.52f, 0.54f, 3}).empty());
}

// Only the leading case is carried over. An uppercase first letter of the original uppercases the
// replacement's first character by full case mapping, so one letter can become two, as in the
// expected "SStraße". A lowercase original, a digit-led replacement or an empty string leaves the
// replacement as is.
TEST(VocabularyRescorerTest, PreserveCapitalization) {
    const struct { const char* original; const char* replacement; const char* expected; } cases[] = {
        {"Hello", "world", "World"}, {"hello", "world", "world"}, {"Hello", "World", "World"},
        {"", "world", "world"}, {"Hello", "", ""}, {"Hello", "ßtraße", "SStraße"}, {"Élan", "éclair", "Éclair"},
        {"Hello", "1st", "1st"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyRescorer::preserveCapitalization(c.original, c.replacement), c.expected) << c.original;
    }
}

TEST(VocabularyRescorerTest, WordBoundaries) {
    // Either U+2581 or a plain space counts as a boundary prefix, and stripping a word without one
    // returns it unchanged.
    EXPECT_TRUE(isWordBoundary("\u2581the"));
    EXPECT_TRUE(isWordBoundary(" the"));
    EXPECT_FALSE(isWordBoundary("the"));
    EXPECT_FALSE(isWordBoundary(""));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581the"), "the");
    EXPECT_EQ(stripWordBoundaryPrefix(" the"), "the");
    EXPECT_EQ(stripWordBoundaryPrefix("the"), "the");
}

TEST(VocabularyRescorerTest, SafeLexicalBoundary) {
    const struct { const char* character; bool safe; } cases[] = {
        {"a", true}, {"7", true}, {"\u00BD", true}, {"#", true}, {".", true}, {"'", true}, {"\u2019", true},
        {"+", true}, {"=", true}, {"<", true}, {"~", true}, {"$", true}, {"\u20AC", true},
        {"!", false}, {"?", false}, {",", false}, {":", false}, {"(", false}, {")", false},
        {"\xCC\x81", false}, {"+\xCC\x81", true}, {"", false},
    };
    // A lone "\xCC\x81" is unsafe, while "+\xCC\x81" is safe, so the check looks at the first
    // character and not at the whole input.
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::isSafeLexicalBoundary(c.character), c.safe) << c.character;
}

// Asks for the lexical core of the whole string.
Range rangeOfWord(std::string_view text) {
    return VocabularyRescorer::lexicalUTF8Range({0, static_cast<std::int64_t>(text.size())}, text);
}

TEST(VocabularyRescorerTest, LexicalCores) {
    const std::string quoted = "\u201CHello,\u201D";
    // The opening quote takes 3 bytes, so "Hello" starts at 3, and the comma and the closing quote
    // are trimmed.
    EXPECT_EQ(rangeOfWord(quoted), (Utf8Range{3, 8}));
    // Question marks reject the word outright, while a trailing period is only trimmed, as "e.g."
    // and "\"end.\"" show.
    EXPECT_EQ(rangeOfWord("word?"), std::nullopt);
    EXPECT_EQ(rangeOfWord("e.g."), (Utf8Range{0, 3}));
    EXPECT_EQ(rangeOfWord("\"\u201C\u201D"), std::nullopt);
    EXPECT_EQ(rangeOfWord("\"end.\""), (Utf8Range{1, 4}));
    EXPECT_EQ(rangeOfWord(""), std::nullopt);
    // Bounds that fall inside a multibyte character, or go past the text's end, give no range.
    EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range({1, 2}, "h\xC3\xA9llo"), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range({2, 9}, "ab"), std::nullopt);
}

// A word that cannot be matched, an empty word or leftover text makes every entry null. Only a
// word whose own core fails, such as "word?", loses its range alone, and an invalid byte between
// words is skipped.
TEST(VocabularyRescorerTest, Alignment) {
    const struct { const char* text; std::vector<std::string> words; std::vector<Range> expected; } cases[] = {
        {"Hi, there.", {"Hi,", "there."}, {Utf8Range{0, 2}, Utf8Range{4, 9}}},
        {"the the", {"the"}, {std::nullopt}},
        {"a b c", {"a", "c"}, {std::nullopt, std::nullopt}},
        {"a ... b", {"a", "..", "b"}, {std::nullopt, std::nullopt, std::nullopt}},
        {"Hi there", {"Hi", "", "there"}, {std::nullopt, std::nullopt, std::nullopt}},
        {"ok word?", {"ok", "word?"}, {Utf8Range{0, 2}, std::nullopt}},
        {"\"Caf\xC3\xA9\" au lait", {"\"Caf\xC3\xA9\"", "au", "lait"},
         {Utf8Range{1, 6}, Utf8Range{8, 10}, Utf8Range{11, 15}}},
        {"a \xFF b", {"a", "b"}, {Utf8Range{0, 1}, Utf8Range{4, 5}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;
    }
    EXPECT_TRUE(VocabularyRescorer::alignBaseWordsToUTF8Ranges("text", {}).empty());
}

TEST(VocabularyRescorerTest, ByteSlicing) {
    const std::string text = "h\xC3\xA9llo";
    // Negative, reversed or past-the-end bounds and bounds that cut a multibyte character all give
    // nullopt, while an empty range inside the text gives "".
    const struct { std::int64_t lower; std::int64_t upper; std::optional<std::string_view> expected; } cases[] = {
        {1, 3, "\xC3\xA9"}, {1, 2, std::nullopt}, {-1, 2, std::nullopt}, {0, 7, std::nullopt},
        {3, 1, std::nullopt}, {3, 3, ""}, {0, 6, text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyRescorer::substring(text, {c.lower, c.upper}), c.expected) << c.lower << ".." << c.upper;
    }
    // A cut that keeps "e" but drops the bytes after it is also rejected, so valid character
    // starts alone are not enough.
    EXPECT_EQ(VocabularyRescorer::substring("e\xCC\x81x", {0, 1}), std::nullopt);
}

}  // namespace
}  // namespace tessaro
