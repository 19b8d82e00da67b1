/*
 * Tests TokenLanguageFilter, which picks from paired candidate ids and logits the first
 * highest-logit token whose vocabulary text fits a script, and reports that token's softmax share
 * among all paired candidates. A table of cases covers pairing, ties, unknown ids and infinities.
 * A second table checks the per-script character test `matches` directly. The last test checks the
 * Language list, its two-letter codes and each language's script. Every filter test reads the one
 * shared vocabulary below.
 */
#include "engine/Shared/TokenLanguageFilter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaro {
namespace {

// Shared vocabulary: the ▁ marker alone, Latin, Cyrillic and Greek words, a bare letter without
// the marker, and bytes that are not valid UTF-8.
const std::unordered_map<std::int64_t, std::string> vocabulary{
    {10, "\u2581hello"},
    {11, "\u2581\u043f\u0440\u0438\u0432\u0435\u0442"},  // ▁привет
    {12, "\u2581"},
    {13, "a"},
    {14, "\u2581\u03b3\u03b5\u03b9\u03b1"},  // ▁γεια
    {15, "\xff\xfe"},                        // invalid UTF-8
    {16, "\u2581world"},
};

// Infinite logits still produce a winner in the table below, but its probability is pinned to
// zero.
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(TokenLanguageFilterTest, PrefersTheScriptAndGivesItsShareOfAllCandidates) {
    const auto latin = TokenLanguageFilter::filterTopK({10, 11}, {5.0f, 6.0f}, vocabulary, Script::latin);
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->tokenId, 10);
    // The share is taken over every candidate, not only the Latin ones: e^5 / (e^5 + e^6) = e^-1 /
    // (e^-1 + 1) ≈ 0.269. The winner can therefore hold less than half even though it is the only
    // Latin match.
    const float expected = std::exp(-1.0f) / (std::exp(-1.0f) + 1.0f);
    EXPECT_NEAR(latin->probability, expected, 1e-6);
    EXPECT_NEAR(latin->probability, 0.269f, 1e-3);

    // The same candidates filtered for Cyrillic pick id 11 instead, so only the script decides
    // which ids are eligible.
    const auto cyrillic = TokenLanguageFilter::filterTopK({10, 11}, {5.0f, 6.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(cyrillic);
    EXPECT_EQ(cyrillic->tokenId, 11);
}

// One table row: candidates, target script, expected winner or none, and an optional exact
// probability.
struct FilterCase {
    const char* name;
    std::vector<std::int64_t> ids;
    std::vector<float> logits;
    Script script;
    std::optional<std::int64_t> winner;
    std::optional<float> probability;  // checked when given
};

TEST(TokenLanguageFilterTest, CandidateTable) {
    // Ids and logits pair only up to the shorter list. Unknown ids and invalid UTF-8 are never
    // chosen, but their logits still enter the softmax, so {99, 10} with logits {0, 0} gives id 10
    // a share of 0.5. Equal logits keep the earlier candidate.
    const FilterCase cases[] = {
        {"latin letter rejected for cyrillic", {13}, {1.0f}, Script::cyrillic, std::nullopt, std::nullopt},
        {"latin letter rejected for greek", {13}, {1.0f}, Script::greek, std::nullopt, std::nullopt},
        {"bare marker accepted everywhere", {12}, {1.0f}, Script::greek, 12, 1.0f},
        {"extra ids beyond the logits ignored", {10, 11, 16}, {0.5f}, Script::latin, 10, 1.0f},
        {"extra logits beyond the ids ignored", {11}, {0.5f, 9.0f}, Script::cyrillic, 11, 1.0f},
        {"no candidates", {}, {}, Script::latin, std::nullopt, std::nullopt},
        {"unknown ids never win", {99, 98}, {3.0f, 2.0f}, Script::latin, std::nullopt, std::nullopt},
        {"unknown id still lowers the share", {99, 10}, {0.0f, 0.0f}, Script::latin, 10, 0.5f},
        {"equal logits keep the earlier", {16, 10}, {2.0f, 2.0f}, Script::latin, 16, 0.5f},
        {"higher later logit wins", {16, 10}, {2.0f, 3.0f}, Script::latin, 10, std::nullopt},
        {"plus infinity gives zero", {10, 16}, {1.0f, inf}, Script::latin, 16, 0.0f},
        {"all minus infinity gives zero", {10, 16}, {-inf, -inf}, Script::latin, 10, 0.0f},
        {"greek text for greek", {14, 10}, {1.0f, 2.0f}, Script::greek, 14, std::nullopt},
        {"invalid UTF-8 rejected", {15}, {1.0f}, Script::latin, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = TokenLanguageFilter::filterTopK(c.ids, c.logits, vocabulary, c.script);
        // A row with no expected winner must produce no choice at all, and a row with one must
        // produce a choice; the trace names the failing row.
        ASSERT_EQ(choice.has_value(), c.winner.has_value());
        if (!choice) continue;
        EXPECT_EQ(choice->tokenId, *c.winner);
        if (c.probability) {
            EXPECT_FLOAT_EQ(choice->probability, *c.probability);
        }
    }
    // With an empty vocabulary no id can be looked up, so even a Latin word's id yields no choice.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({10}, {1.0f}, {}, Script::latin));
}

TEST(TokenLanguageFilterTest, ScriptRanges) {
    struct Case {
        const char* text;
        bool latin, cyrillic, greek;
    };
    // Text without letters (empty, digits, spaces, punctuation) fits every script. Any control
    // character, the ▁ marker itself or truncated UTF-8 fits none. A combining mark counts for
    // Latin and Greek but not Cyrillic.
    const Case cases[] = {
        {"", true, true, true},
        {"12 ,.!", true, true, true},
        {"abc", true, false, false},
        {"caf\u00e9", true, false, false},
        {"\u0434\u0430", false, true, false},
        {"\u1f00", false, false, true},      // Greek extended
        {"\u0301", true, false, true},       // combining acute
        {"a\tb", false, false, false},       // control character
        {"\u0085", false, false, false},     // C1 control
        {"\u2581", false, false, false},     // the marker itself is no letter of any script
        {"ok\xc3", false, false, false},     // truncated UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin);
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic);
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek);
    }
}

TEST(TokenLanguageFilterTest, LanguagesByCode) {
    // The list holds 28 languages, English first and Greek last, and each one round-trips through
    // its code.
    ASSERT_EQ(allLanguages.size(), 28u);
    EXPECT_EQ(allLanguages.front(), Language::english);
    EXPECT_EQ(allLanguages.back(), Language::greek);
    for (Language language : allLanguages) {
        EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
    }
    EXPECT_EQ(rawValue(Language::slovenian), "sl");
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(script(Language::maltese), Script::latin);
    // Codes are matched exactly: upper case, three letters or an empty string give no language.
    for (const char* unknown : {"EN", "xx", "", "eng"}) EXPECT_FALSE(languageFromRawValue(unknown)) << unknown;
}

}  // namespace
}  // namespace tessaro
