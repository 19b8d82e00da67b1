/*
 * Checks how a vocabulary term stores its fields: the per-term similarity floor is clamped into 0
 * to 1, with NaN becoming 0, while every other field is kept as given and a lowercase copy of the
 * text is derived.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessaro {
namespace {

TEST(CustomVocabularyTermTest, ClampsTheSimilarityFloor) {
    const struct { float given; float expected; } cases[] = {
        {1.7f, 1.0f}, {-0.2f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {0.4f, 0.4f},
    };
    for (const auto& c : cases) {
        const CustomVocabularyTerm term("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.given);
        EXPECT_EQ(term.minSimilarity, c.expected) << c.given;
    }
    // When no floor is given it stays absent instead of being clamped to a value.
    EXPECT_EQ(CustomVocabularyTerm("x").minSimilarity, std::nullopt);
}

TEST(CustomVocabularyTermTest, StoresEverythingElseAsGiven) {
    const CustomVocabularyTerm term("Straße", -3.0f, std::vector<std::string>{"strasse"},
                                    std::vector<int>{1, 2}, std::vector<int>{}, std::nullopt);
    EXPECT_EQ(term.text, "Straße");
    EXPECT_EQ(term.weight, -3.0f);
    EXPECT_EQ(term.aliases, std::vector<std::string>{"strasse"});
    EXPECT_EQ(term.tokenIds, (std::vector<int>{1, 2}));
    // An empty id list stays empty and is not turned into absent.
    EXPECT_EQ(term.ctcTokenIds, std::vector<int>{});
    EXPECT_EQ(term.textLowercased, "straße");
    EXPECT_EQ(CustomVocabularyTerm("İOS").textLowercased, "i\xCC\x87os");
}

}  // namespace
}  // namespace tessaro
