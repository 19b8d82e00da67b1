#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using tessaro::MandarinJiebaHmm;
using tessaro::MandarinJiebaHmmTables;
using Words = std::vector<std::string>;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Finite start and transition scores; emissions only for the given characters.
MandarinJiebaHmm model(MandarinJiebaHmmTables::Emissions emit) {
    return MandarinJiebaHmm(MandarinJiebaHmmTables({-0.3, -2.0, -2.0, -1.4},
                                                   {{{-3.0, -0.9, -0.5, -3.0},
                                                     {-3.0, -1.3, -0.3, -3.0},
                                                     {-0.6, -3.0, -3.0, -0.8},
                                                     {-0.7, -3.0, -3.0, -0.7}}},
                                                   std::move(emit)));
}

// Begin and end strongly preferred for 中国, single for 的.
MandarinJiebaHmm wordModel() {
    return model({{"中", {-1.0, -20.0, -20.0, -9.0}},
                  {"国", {-20.0, -20.0, -1.0, -9.0}},
                  {"的", {-20.0, -20.0, -20.0, -0.5}},
                  {"人", {-2.0, -20.0, -2.0, -3.0}}});
}

}  // namespace

TEST(MandarinJiebaHmmTest, SplitsAtEndAndSingleTags) {
    const auto hmm = wordModel();
    EXPECT_EQ(hmm.segment("中国的人"), (Words{"中国", "的", "人"}));
    EXPECT_EQ(hmm.segment("的中国"), (Words{"的", "中国"}));
    EXPECT_EQ(hmm.segment(""), Words{});
}

TEST(MandarinJiebaHmmTest, OneCharacterComesBackWithoutTheTables) {
    const auto empty = model({});
    EXPECT_EQ(empty.segment("龘"), Words{"龘"});
    EXPECT_EQ(MandarinJiebaHmm(MandarinJiebaHmmTables({-infinity, -infinity, -infinity, -infinity}, {}, {})).segment("a"),
              Words{"a"});
}

TEST(MandarinJiebaHmmTest, CharactersMissingFromTheTableAreCutByTheTieRules) {
    const auto empty = model({});
    EXPECT_EQ(empty.segment("甲乙"), Words{"甲乙"});
    EXPECT_EQ(empty.segment("甲乙丙"), (Words{"甲", "乙丙"}));
    // A base and a combining mark are one character, missing from the table:
    // as three scalars it would split into a single and a pair.
    EXPECT_EQ(empty.segment("e\u0301x"), Words{"e\u0301x"});
}

TEST(MandarinJiebaHmmTest, ATieAtTheLastCharacterEndsInEnd) {
    // Begin then end, and single then single, score alike: end wins, so one word.
    const MandarinJiebaHmm tied(MandarinJiebaHmmTables({0.0, -infinity, -infinity, 0.0},
                                                       {{{-infinity, -infinity, -1.0, -infinity},
                                                         {-infinity, -infinity, -infinity, -infinity},
                                                         {-infinity, -infinity, -infinity, -infinity},
                                                         {-infinity, -infinity, -infinity, -1.0}}},
                                                       {{"甲", {0.0, 0.0, 0.0, 0.0}}, {"乙", {0.0, 0.0, -1.0, -1.0}}}));
    EXPECT_EQ(tied.segment("甲乙"), Words{"甲乙"});
    // Every score negative infinity: the first listed predecessors and end are kept.
    const MandarinJiebaHmm hopeless(MandarinJiebaHmmTables({-infinity, -infinity, -infinity, -infinity},
                                                           {{{-infinity, -infinity, -infinity, -infinity},
                                                             {-infinity, -infinity, -infinity, -infinity},
                                                             {-infinity, -infinity, -infinity, -infinity},
                                                             {-infinity, -infinity, -infinity, -infinity}}},
                                                           {}));
    EXPECT_EQ(hopeless.segment("甲乙丙"), (Words{"甲", "乙丙"}));
}

TEST(MandarinJiebaHmmTest, WordLengthsCountCharacters) {
    EXPECT_EQ(wordModel().wordLengths({"中", "国", "的"}), (std::vector<std::size_t>{2, 1}));
    EXPECT_TRUE(wordModel().wordLengths({}).empty());
}
