/*
 * Checks WordTokenizer::tokens. Words and numbers become tokens whose text views point into the
 * caller's UTF-8 string, each token also lists its grapheme clusters as UTF-32, and ill-formed
 * bytes do not push a view past the end. The last test checks single-scalar EmojiProperties flags.
 */
#include "platform/text/EmojiProperties.hpp"
#include "platform/text/WordTokenizer.hpp"

#include <gtest/gtest.h>

using namespace platform::text;

namespace {

// Collects only each token's text view. The views point into the caller's text, which must stay
// alive while they are used.
std::vector<std::string_view> texts(std::string_view text) {
    std::vector<std::string_view> out;
    for (const auto& token : WordTokenizer::tokens(text)) out.push_back(token.text);
    return out;
}

}  // namespace

TEST(WordTokenizerTest, ReportsWordsAndNumbersButNotSpacesOrPunctuation) {
    // Spaces and punctuation give no tokens, so "2024." yields 2024 without the dot.
    EXPECT_EQ(texts("Hello, world!  It is 2024."), (std::vector<std::string_view>{"Hello", "world", "It", "is", "2024"}));
    EXPECT_TRUE(texts("").empty());
    EXPECT_TRUE(texts(" \t\n ... !? ").empty());
}

TEST(WordTokenizerTest, TokensAreSlicesOfTheUtf8Text) {
    const std::string text = "na\xC3\xAFve \xF0\x9F\x91\x8D caf\xC3\xA9";  // naïve 👍 café
    const auto tokens = texts(text);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.front(), "na\xC3\xAFve");
    EXPECT_EQ(tokens.back(), "caf\xC3\xA9");
    // Each view must lie within the caller's buffer, which shows that tokens are slices, not
    // copies.
    for (const auto token : tokens) {
        EXPECT_GE(token.data(), text.data());
        EXPECT_LE(token.data() + token.size(), text.data() + text.size());
    }
}

TEST(WordTokenizerTest, CharactersAreGraphemeClusters) {
    const auto tokens = WordTokenizer::tokens("e\xCC\x81t\xC3\xA9");  // e + combining acute, t, é
    // Characters are grapheme clusters, so e with U+0301 stays one two-scalar entry while é
    // (U+00E9) is one scalar, and the input is not normalized.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].characters,
              (std::vector<std::u32string>{U"e\u0301", U"t", U"\u00E9"}));
}

TEST(WordTokenizerTest, MalformedUtf8DoesNotBreakOffsets) {
    // 0xFF and the truncated E2 82 sit between words. Each token must still end within the text,
    // and the last token must be "ef".
    const std::string text = "ab\xFF cd \xE2\x82 ef";
    for (const auto& token : WordTokenizer::tokens(text)) {
        EXPECT_LE(token.text.data() + token.text.size(), text.data() + text.size());
    }
    EXPECT_EQ(texts(text).back(), "ef");
}

TEST(EmojiPropertiesTest, Properties) {
    EXPECT_TRUE(EmojiProperties::hasEmojiPresentation(U'\U0001F44D'));
    // U+2764 is shown as text by default, unlike the thumbs-up.
    EXPECT_FALSE(EmojiProperties::hasEmojiPresentation(U'\u2764'));  // text presentation by default
    EXPECT_TRUE(EmojiProperties::isAlphabetic(U'\u00EF'));
    EXPECT_FALSE(EmojiProperties::isAlphabetic(U'1'));
    EXPECT_TRUE(EmojiProperties::isDecimalNumber(U'\u0663'));  // Arabic-Indic three
    // ½ and superscript two are numbers but not decimal digits, unlike the Arabic-Indic three.
    EXPECT_FALSE(EmojiProperties::isDecimalNumber(U'\u00BD'));
    EXPECT_FALSE(EmojiProperties::isDecimalNumber(U'\u00B2'));
    EXPECT_TRUE(EmojiProperties::isWhiteSpace(U'\u2028'));
    EXPECT_TRUE(EmojiProperties::isWhiteSpace(U'\u3000'));
    // Zero width space is a format character, not white space, while U+2028 and U+3000 are.
    EXPECT_FALSE(EmojiProperties::isWhiteSpace(U'\u200B'));
}
