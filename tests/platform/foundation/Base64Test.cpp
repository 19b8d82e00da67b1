/*
 * Checks Base64 encoding with '=' padding and its round trip, then the decoder's two modes. strict
 * accepts only complete four-character groups with padding at the end. ignoreUnknownCharacters
 * skips characters outside the alphabet, line breaks and spaces included, but still rejects a
 * final partial group. A rejected text decodes to std::nullopt.
 */
#include "platform/foundation/Base64.hpp"

#include <gtest/gtest.h>

using platform::foundation::Base64;

TEST(Base64, EncodesWithPadding) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcdef", "YWJjZGVm"},
        {std::string("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64::encode(bytes), text);
        EXPECT_EQ(Base64::decode(text), bytes);
    }
}

TEST(Base64, DecodingRules) {
    using D = Base64::Decoding;
    struct Case {
        std::string text;
        D decoding;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases{
        {"YWJj", D::strict, "abc"},
        {"YWJjZGVm", D::strict, "abcdef"},
        {"YQ==", D::strict, "a"},
        {"YWI=", D::strict, "ab"},
        {"YWJ", D::strict, std::nullopt},         // not a group of four
        {"YW=j", D::strict, std::nullopt},        // padding inside
        {"YWJj\nZGVm", D::strict, std::nullopt},  // a line break
        {"YW*j", D::strict, std::nullopt},
        {"YWJj\nZGVm", D::ignoreUnknownCharacters, "abcdef"},
        {"YWJj\r\nZGVm\r\n", D::ignoreUnknownCharacters, "abcdef"},
        {" Y W*J#j ", D::ignoreUnknownCharacters, "abc"},
        {"YQ=\n=", D::ignoreUnknownCharacters, "a"},
        {"YWJ*", D::ignoreUnknownCharacters, std::nullopt},  // three characters left
        {"", D::ignoreUnknownCharacters, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64::decode(c.text, c.decoding), c.bytes);
    }
}
