/*
 * Tests `StringUtils::levenshteinDistance` on UTF-8 text, where it counts over user-perceived
 * characters, and on generic lists.
 */
#include "engine/Shared/StringUtils.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(StringUtilsTest, DistanceOverUserPerceivedCharacters) {
    struct Case {
        const char* a;
        const char* b;
        std::int64_t distance;
    };
    // These cases show that canonically equivalent forms compare equal, that an emoji with a
    // skin-tone modifier counts as one character, and that each invalid or truncated byte sequence
    // counts as one replacement character.
    const Case cases[] = {
        {"flaw", "lawn", 2},
        {"", "abc", 3},
        {"abc", "", 3},
        {"same", "same", 0},
        {"caf\u00e9", "cafe\u0301", 0},        // precomposed vs decomposed
        {"cafe\u0301", "cafe", 1},             // the accent makes a different character
        {"\U0001F44D\U0001F3FD", "\U0001F44D", 1},  // emoji with skin tone is one character
        {"na\u00efve", "naive", 1},
        {"\xff\xfe", "ab", 2},                 // invalid UTF-8 reads as replacement characters
        {"ab\xc3", "ab", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        // Both argument orders are checked, so each distance must be symmetric.
        EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.distance);
        EXPECT_EQ(StringUtils::levenshteinDistance(c.b, c.a), c.distance);
    }
}

TEST(StringUtilsTest, DistanceOverLists) {
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{4, 5}), 2);
    // Swapping two elements costs two substitutions, so transposition is not a single edit.
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b", "a"}),
              2);
}

}  // namespace
}  // namespace tessaro
