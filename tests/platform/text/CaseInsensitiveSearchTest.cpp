/*
 * Checks CaseInsensitiveSearch, which is built from a query and a locale and tells whether a text
 * contains the query once both are case-folded under that locale. The table covers empty and
 * whitespace queries, full folding such as ß to ss, composed against decomposed accents, Turkic
 * dotted and dotless i, and Greek. A second test folds a text once with folded() and matches it
 * with matchesFolded().
 */
#include "platform/text/CaseInsensitiveSearch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::text::CaseInsensitiveSearch;

namespace {

// One row: the locale that picks the folding rules, the query as typed, the text searched and the
// expected answer.
struct Case {
    std::string locale;
    std::string query;
    std::string text;
    bool matches;
};

}  // namespace

TEST(CaseInsensitiveSearchTest, FoldsCaseUnderTheLocaleAndKeepsTheQueryAsTyped) {
    // An empty query is expected never to match. Spaces in the query are not trimmed, so " " needs
    // a space in the text and "word " needs a space after word.
    const std::vector<Case> cases{
        {"en_US", "HELLO", "say hello there", true},
        {"en_US", "hello", "SAY HELLO", true},
        {"en_US", "", "anything", false},
        {"en_US", " ", "two words", true},
        {"en_US", " ", "oneword", false},
        {"en_US", "word ", "the last word", false},  // a trailing space is matched too
        {"en_US", "word ", "a word here", true},
        {"en_US", "STRASSE", "die Straße", true},   // full folding: ß is ss
        {"en_US", "cafe", "café", false},           // diacritics count
        {"en_US", "CAF\u00C9", "cafe\u0301", true},  // composed and decomposed meet
        {"en_US", "I", "ılık", false},
        {"tr_TR", "I", "ılık", true},    // Turkic: I folds to dotless ı
        {"tr_TR", "İ", "istanbul", true},  // and İ to i
        {"az_AZ", "I", "ılıq", true},
        {"en_US", "İ", "istanbul", false},
        {"en_US", "ΣΟΦΙΑ", "σοφια", true},
    };
    for (const auto& c : cases) {
        // A fresh search is built for each row, so no folding carries from one locale to the next.
        EXPECT_EQ(CaseInsensitiveSearch(c.query, c.locale).matches(c.text), c.matches)
            << c.locale << " '" << c.query << "' in '" << c.text << "'";
    }
}

TEST(CaseInsensitiveSearchTest, AFoldedTextMatchesAsTheTextDoes) {
    // folded() lets a caller fold a text once and test it against many searches. The folded form
    // is expected in plain lower case and to give the answer matches() would.
    const CaseInsensitiveSearch search("MORNING", "en_US");
    const std::string folded = CaseInsensitiveSearch::folded("Good Morning", "en_US");
    EXPECT_EQ(folded, "good morning");
    EXPECT_TRUE(search.matchesFolded(folded));
}
