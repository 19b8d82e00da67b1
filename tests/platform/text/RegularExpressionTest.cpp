/*
 * Checks RegularExpression. It covers every match with its groups given as UTF-16 and UTF-8
 * ranges, visiting matches with an early stop, a first match over UTF-16, the case and multiline
 * options, refusal of bad patterns, ill-formed UTF-8, a long backtracking input, and one const
 * pattern shared by threads.
 */
#include "platform/text/RegularExpression.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using platform::text::RegexGroup;
using platform::text::RegexOptions;
using platform::text::RegexText;
using platform::text::RegularExpression;
using platform::text::TextRange;

TEST(RegularExpressionTest, AllMatchesWithGroupsInBothUnits) {
    const RegularExpression pattern(R"((\d+)(x)?)");
    // "é" is two UTF-8 bytes and one UTF-16 unit; "😀" four bytes and two units.
    const auto found = pattern.matches(std::string_view("é12 😀3x"));
    ASSERT_EQ(found.size(), 2u);
    // In UTF-16, é is 0, the digits are 1 and 2, the emoji 4 and 5, 3 is 6 and x is 7. In UTF-8, é
    // is 0 and 1, the digits 2 and 3, the emoji 5 to 8, 3 is 9 and x is 10. A RegexGroup gives the
    // UTF-16 range first, then the UTF-8 range, each as start and length.
    EXPECT_EQ(found[0].whole(), (RegexGroup{{1, 2}, {2, 2}}));
    EXPECT_FALSE(found[0].group(2).has_value());  // took no part
    EXPECT_EQ(found[1].whole(), (RegexGroup{{6, 2}, {9, 2}}));
    EXPECT_EQ(found[1].group(1)->utf16, (TextRange{6, 1}));
    EXPECT_EQ(found[1].group(2)->utf8, (TextRange{10, 1}));
}

TEST(RegularExpressionTest, VisitsTheMatchesInOrderUntilTold) {
    const RegularExpression pattern(R"((\d+)(x)?)");
    const RegexText text(std::string_view("é12 😀3x 45"));
    std::vector<std::vector<std::optional<RegexGroup>>> visited;
    // forEachMatch must report the same matches and groups as matches(), and the callback returns
    // true to go on.
    pattern.forEachMatch(text, [&](const platform::text::RegexMatch& match) {
        visited.push_back(match.groups);
        return true;
    });
    std::vector<std::vector<std::optional<RegexGroup>>> collected;
    for (const auto& match : pattern.matches(text)) collected.push_back(match.groups);
    EXPECT_EQ(visited, collected);
    ASSERT_EQ(visited.size(), 3u);
    // Group 2 is absent for "12", present for "3x" and absent again for "45".
    EXPECT_FALSE(visited[0][2].has_value());  // a group that took part before is not carried over
    EXPECT_TRUE(visited[1][2].has_value());
    EXPECT_FALSE(visited[2][2].has_value());

    int calls = 0;
    // ++calls < 2 is false on the second call, so the visit stops after two of the three matches.
    pattern.forEachMatch(text, [&](const platform::text::RegexMatch&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
}

TEST(RegularExpressionTest, FirstMatchOverUtf16) {
    const RegularExpression pattern("b+");
    const auto match = pattern.firstMatch(std::u16string_view(u"abbcb"));
    ASSERT_TRUE(match.has_value());
    // In "abbcb" the first run of b starts at unit 1 and is 2 long, and the later b is never
    // reached.
    EXPECT_EQ(match->whole().utf16, (TextRange{1, 2}));
    EXPECT_FALSE(pattern.firstMatch(std::u16string_view(u"acd")).has_value());
    EXPECT_TRUE(pattern.matches(std::string_view("")).empty());
}

TEST(RegularExpressionTest, Options) {
    EXPECT_FALSE(RegularExpression("<PHONEME>").firstMatch(std::string_view("<phoneme>")).has_value());
    EXPECT_TRUE(RegularExpression("<PHONEME>", RegexOptions{.caseInsensitive = true})
                    .firstMatch(std::string_view("<Phoneme>"))
                    .has_value());
    // Without anchorsMatchLines, ^ and $ bind to the whole text and \w cannot cross the newline,
    // so nothing matches. With it, each line matches on its own.
    EXPECT_EQ(RegularExpression("^\\w+$").matches(std::string_view("one\ntwo")).size(), 0u);
    EXPECT_EQ(RegularExpression("^\\w+$", RegexOptions{.anchorsMatchLines = true})
                  .matches(std::string_view("one\ntwo"))
                  .size(),
              2u);
}

TEST(RegularExpressionTest, BadPatternIsRefused) {
    // The pattern is compiled in the constructor, so a syntax error throws there.
    EXPECT_THROW(RegularExpression("(unclosed"), std::invalid_argument);
}

TEST(RegularExpressionTest, InvalidUtf8ReadsAsReplacementCharacter) {
    // The bytes are a 0, C3 1, ( 2, 7 3, FF 4, 8 5. C3 before ( is ill-formed and FF is never
    // valid, so each reads as one U+FFFD. Only the second is followed by a digit, and since it
    // stands for one byte the match maps back to UTF-8 start 4, length 2.
    const RegularExpression pattern("\\x{FFFD}(\\d)");
    const auto found = pattern.matches(std::string_view("a\xC3(7\xFF" "8"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].whole(), (RegexGroup{{4, 2}, {4, 2}}));
}

TEST(RegularExpressionTest, LongTextIsMatchedWhole) {
    // A backtracking pattern over a long line would exceed ICU's default stack limit.
    const std::string text = "<" + std::string(300'000, 'a') + ">";
    const auto match = RegularExpression("<(a|b)*>").firstMatch(std::string_view(text));
    ASSERT_TRUE(match.has_value());
    // The match must span all 300,002 bytes, angle brackets included.
    EXPECT_EQ(match->whole().utf8.length, text.size());
}

TEST(RegularExpressionTest, OnePatternServesManyThreads) {
    const RegularExpression pattern("(\\d+)");
    const RegexText text(std::string_view("1 22 333 4444 55555"));
    std::vector<std::thread> threads;
    // Each thread adds into its own counter. The text holds five numbers, so 200 rounds give 1000.
    std::vector<std::size_t> counts(8, 0);
    for (std::size_t thread = 0; thread < counts.size(); ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 200; ++round) counts[thread] += pattern.matches(text).size();
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t count : counts) EXPECT_EQ(count, 1000u);
}
