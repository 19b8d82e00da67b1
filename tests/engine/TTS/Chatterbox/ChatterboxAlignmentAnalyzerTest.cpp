#include "engine/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tessaro {
namespace {

constexpr std::int64_t eos = 3;
constexpr float blocked = -32768.0F;
constexpr float forced = 32768.0F;

std::vector<float> freshLogits() { return std::vector<float>(5, 1.0F); }

// An attention row of `width` columns, all `floor` but `peak` at `column`.
std::vector<float> row(std::size_t width, std::size_t column, float peak = 1.0F, float floor = 0.0F) {
    std::vector<float> values(width, floor);
    values[column] = peak;
    return values;
}

bool endForced(const std::vector<float>& logits) {
    for (std::size_t index = 0; index < logits.size(); ++index) {
        if (logits[index] != (index == eos ? forced : blocked)) return false;
    }
    return true;
}

// Drives the analyzer over text columns 2..2+length with the peak at the given column each step.
struct Driver {
    explicit Driver(std::int64_t length) : analyzer(2, 2 + length, eos) {}

    std::vector<float> step(std::int64_t column, std::optional<std::int64_t> token = std::nullopt) {
        auto logits = freshLogits();
        const auto width = static_cast<std::size_t>(analyzer.textEnd);
        analyzer.step(logits, {row(width, static_cast<std::size_t>(2 + column))}, token);
        return logits;
    }

    ChatterboxAlignmentAnalyzer analyzer;
};

TEST(ChatterboxAlignmentAnalyzer, RowsAreCutPaddedAndMaskedAhead) {
    ChatterboxAlignmentAnalyzer analyzer(1, 6, eos);
    auto logits = freshLogits();
    // Second row is shorter than textEnd and gets zero padding.
    analyzer.step(logits, {{9, 1, 2, 3, 4, 5, 6}, {9, 7, 8}}, std::nullopt);
    ASSERT_EQ(analyzer.alignment.size(), 2U);
    EXPECT_THAT(analyzer.alignment[0], testing::ElementsAre(1, 0, 0, 0, 0));
    EXPECT_THAT(analyzer.alignment[1], testing::ElementsAre(7, 0, 0, 0, 0));
    EXPECT_EQ(analyzer.currFramePos, 1);
    analyzer.step(logits, {{9, 1, 2, 3, 4, 5}}, std::nullopt);
    EXPECT_THAT(analyzer.alignment[2], testing::ElementsAre(1, 2, 0, 0, 0));
}

TEST(ChatterboxAlignmentAnalyzer, EndOfSpeechIsForbiddenWhileTextRemains) {
    Driver driver(8);
    // Frame positions grow with each step, so the mask lets the peak through.
    for (std::int64_t column = 0; column < 5; ++column) {
        const auto logits = driver.step(column);
        EXPECT_EQ(driver.analyzer.textPosition, column);
        EXPECT_EQ(logits[eos], blocked) << "column " << column;
        EXPECT_FALSE(driver.analyzer.complete);
    }
    const auto logits = driver.step(5);
    EXPECT_EQ(logits[eos], 1.0F);
    EXPECT_TRUE(driver.analyzer.complete);
    EXPECT_EQ(driver.analyzer.completedAt, 6);
}

TEST(ChatterboxAlignmentAnalyzer, ShortTextsAreNeverSuppressed) {
    Driver driver(4);
    const auto logits = driver.step(0);
    EXPECT_EQ(logits[eos], 1.0F);
}

TEST(ChatterboxAlignmentAnalyzer, JumpsBeyondSixColumnsAreIgnored) {
    ChatterboxAlignmentAnalyzer far(0, 20, eos);
    far.currFramePos = 10;
    auto logits = freshLogits();
    far.step(logits, {row(20, 7)}, std::nullopt);
    EXPECT_EQ(far.textPosition, 0);
    ChatterboxAlignmentAnalyzer near(0, 20, eos);
    near.currFramePos = 10;
    near.step(logits, {row(20, 6)}, std::nullopt);
    EXPECT_EQ(near.textPosition, 6);
}

TEST(ChatterboxAlignmentAnalyzer, LongTailForcesTheEndAfterCompletion) {
    Driver driver(6);
    driver.analyzer.currFramePos = 10;  // nothing masked
    driver.step(0);
    driver.step(2);
    // Completes at column 4 (S - 3 = 3); the tail is empty in that step.
    EXPECT_FALSE(endForced(driver.step(4)));
    EXPECT_EQ(driver.analyzer.completedAt, 3);
    for (int tail = 0; tail < 4; ++tail) EXPECT_FALSE(endForced(driver.step(5))) << tail;
    // The fifth tail row in the last column brings the sum to 5.
    EXPECT_TRUE(endForced(driver.step(5)));
}

TEST(ChatterboxAlignmentAnalyzer, RepetitionOfEarlyTextForcesTheEnd) {
    ChatterboxAlignmentAnalyzer analyzer(0, 10, eos);
    analyzer.currFramePos = 20;
    analyzer.textPosition = 5;
    auto logits = freshLogits();
    analyzer.step(logits, {row(10, 7)}, std::nullopt);
    ASSERT_TRUE(analyzer.complete);
    // Attention jumps back to column 0 (too far to move textPosition); each such row adds 2.
    for (int tail = 0; tail < 2; ++tail) {
        logits = freshLogits();
        analyzer.step(logits, {row(10, 7, 0.5F), row(10, 0, 2.0F)}, std::nullopt);
        EXPECT_FALSE(endForced(logits)) << tail;
    }
    logits = freshLogits();
    analyzer.step(logits, {row(10, 0, 2.0F)}, std::nullopt);
    EXPECT_EQ(analyzer.textPosition, 7);
    EXPECT_TRUE(endForced(logits));
}

TEST(ChatterboxAlignmentAnalyzer, RepeatedTokenForcesTheEndAtOnce) {
    Driver driver(20);
    EXPECT_FALSE(endForced(driver.step(0, 12)));
    EXPECT_FALSE(endForced(driver.step(1, 12)));  // only two tokens so far
    EXPECT_FALSE(endForced(driver.step(2, 5)));
    EXPECT_FALSE(endForced(driver.step(3, 12)));
    EXPECT_TRUE(endForced(driver.step(4, 12)));
    // Still held when no token is reported; this overrides the suppression.
    EXPECT_TRUE(endForced(driver.step(5)));
    for (int token = 0; token < 10; ++token) driver.step(6, token);
    EXPECT_EQ(driver.analyzer.generatedTokens, (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ChatterboxAlignmentAnalyzer, FalseStartHoldsStartedBack) {
    ChatterboxAlignmentAnalyzer analyzer(0, 8, eos);
    analyzer.currFramePos = 20;
    auto logits = freshLogits();
    analyzer.step(logits, {row(8, 0, 0.9F, 0.0F)}, std::nullopt);
    EXPECT_TRUE(analyzer.started);
    ChatterboxAlignmentAnalyzer early(0, 8, eos);
    early.currFramePos = 20;
    auto tailHeavy = row(8, 0, 0.9F);
    tailHeavy[7] = 0.2F;
    early.step(logits, {tailHeavy}, std::nullopt);
    EXPECT_FALSE(early.started);
    // Once the corner quietens the start is taken from every row so far.
    early.step(logits, {row(8, 1, 0.3F)}, std::nullopt);
    EXPECT_FALSE(early.started);  // the previous row is still in the corner
    early.step(logits, {row(8, 1, 0.3F)}, std::nullopt);
    EXPECT_TRUE(early.started);
}

TEST(ChatterboxAlignmentAnalyzer, BrokenPreconditionsThrow) {
    ChatterboxAlignmentAnalyzer analyzer(4, 8, eos);
    auto logits = freshLogits();
    EXPECT_THROW(analyzer.step(logits, {}, std::nullopt), std::invalid_argument);
    EXPECT_THROW(analyzer.step(logits, {{1, 2, 3}}, std::nullopt), std::invalid_argument);
    ChatterboxAlignmentAnalyzer outside(0, 8, 5);
    EXPECT_THROW(outside.step(logits, {row(8, 0)}, std::nullopt), std::invalid_argument);
    EXPECT_TRUE(analyzer.alignment.empty());
}

}  // namespace
}  // namespace tessaro
