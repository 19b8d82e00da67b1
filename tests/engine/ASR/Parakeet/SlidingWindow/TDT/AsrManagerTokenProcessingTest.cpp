/*
 * Drives three lower-level AsrManager steps directly with hand-made inputs: building per-token
 * timings from ids, frames, confidences and optional durations; turning token confidences into one
 * score; and removing the tokens a new window repeats from the previous one. Every test uses one
 * v3 word-set recogniser built on first use, and the timing expectations count 0.08 s per encoder
 * frame. Log lines are counted to check which warnings and overlap messages each step writes.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include <gtest/gtest.h>

using namespace parakeettest;
using platform::foundation::ScopedEnvironment;
using tessaro::ASRConfig;
using tessaro::TokenTiming;

namespace {

// Ids a = 100 ("▁hello"), b = 101 ("▁world"), c = 102 ("▁again").
class AsrManagerTokenProcessingTest : public ParakeetFixture {
protected:
    // Built on the first call and then reused for every later call in the same test.
    AsrManager& manager() {
        if (!manager_) manager_ = std::make_unique<AsrManager>(ASRConfig::defaultConfig(), loadSet(wordSet(AsrModelVersion::v3)));
        return *manager_;
    }
    // Pulls out start times so whole lists can be compared with expectSeconds; ends below does the
    // same for end times.
    std::vector<double> starts(const std::vector<TokenTiming>& timings) {
        std::vector<double> values;
        for (const auto& timing : timings) values.push_back(timing.startTime);
        return values;
    }
    std::vector<double> ends(const std::vector<TokenTiming>& timings) {
        std::vector<double> values;
        for (const auto& timing : timings) values.push_back(timing.endTime);
        return values;
    }

private:
    std::unique_ptr<AsrManager> manager_;
};

// Sizes must match before any element is compared; each value may differ by at most 1e-9 seconds.
void expectSeconds(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) EXPECT_NEAR(actual[index], expected[index], 1e-9) << index;
}

}  // namespace

TEST_F(AsrManagerTokenProcessingTest, TimingsNeedOneFrameAndOneConfidencePerToken) {
    // Two frames for three tokens gives no timings, as do two confidences for three tokens; empty
    // input gives an empty list.
    EXPECT_TRUE(manager().createTokenTimings({100, 101, 102}, {1, 2}, {1, 1, 1}, {}).empty());
    EXPECT_TRUE(manager().createTokenTimings({100, 101, 102}, {1, 2, 3}, {1, 1}, {}).empty());
    EXPECT_TRUE(manager().createTokenTimings({}, {}, {}, {}).empty());
}

TEST_F(AsrManagerTokenProcessingTest, TimingsAreOrderedByFrameAndSpellThePieces) {
    // Frames 3, 1, 2 reorder the tokens to world, again, hello; world at frame 1 starts at 0.0
    // after the default one-frame delay and ends one frame, 0.08 s, later.
    const auto timings = manager().createTokenTimings({100, 101, 102}, {3, 1, 2}, {0.5f, 0.6f, 0.7f}, {});
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_EQ(timings[0], (TokenTiming{" world", 101, 0.0, 0.08, 0.6f}));
    EXPECT_EQ(timings[1].token, " again");
    EXPECT_EQ(timings[2].token, " hello");
    // An id without a vocabulary piece is spelled token_ followed by the id.
    EXPECT_EQ(manager().createTokenTimings({424242}, {0}, {1}, {})[0].token, "token_424242");
}

TEST_F(AsrManagerTokenProcessingTest, StartsAndEndsWithAndWithoutDurations) {
    struct Case {
        std::vector<std::int64_t> frames;
        std::vector<std::int64_t> durations;
        std::vector<double> starts;
        std::vector<double> ends;
    };
    // First row: frames 0 and 1 both start at 0.0 because the one-frame delay stops at zero, and
    // frame 5 starts at (5 − 1) × 0.08 = 0.32; without durations the ends are 0.08, then 0.32 (the
    // next start), then 0.32 + 0.08, while durations 2 and 3 end the first and last tokens 2 and 3
    // frames after their starts.
    const std::vector<Case> cases{
        {{0, 1, 5}, {}, {0.0, 0.0, 0.32}, {0.08, 0.32, 0.40}},
        {{0, 1, 5}, {2, 0, 3}, {0.0, 0.0, 0.32}, {0.16, 0.32, 0.56}},
        {{4, 4}, {}, {0.24, 0.24}, {0.32, 0.32}},
        // Durations that do not pair up with the tokens count as absent.
        {{0, 1, 5}, {2, 3}, {0.0, 0.0, 0.32}, {0.08, 0.32, 0.40}},
        {{0, 1, 5}, {2, 3, 4, 5}, {0.0, 0.0, 0.32}, {0.08, 0.32, 0.40}},
    };
    for (const Case& c : cases) {
        // Every token is id 100 with confidence 1, so only frames and durations shape the result.
        const std::vector<std::int64_t> ids(c.frames.size(), 100);
        const auto timings = manager().createTokenTimings(ids, c.frames, std::vector<float>(ids.size(), 1.0f), c.durations);
        expectSeconds(starts(timings), c.starts);
        expectSeconds(ends(timings), c.ends);
    }
}

TEST_F(AsrManagerTokenProcessingTest, TheEmissionDelayComesFromTheEnvironmentOnEveryCall) {
    struct Case {
        std::optional<std::string> value;
        std::vector<double> starts;
    };
    // Expected starts are (frame − delay) × 0.08, never below zero: delay 0 gives 0.08, 0.24, 0.40
    // and delay 2 gives 0, 0.08, 0.24; unset, non-numeric, space-padded, empty and out-of-range
    // values all give the one-frame default, and a leading plus sign is accepted.
    const std::vector<Case> cases{
        {std::nullopt, {0.0, 0.16, 0.32}},
        {"0", {0.08, 0.24, 0.40}},
        {"2", {0.0, 0.08, 0.24}},
        {"+2", {0.0, 0.08, 0.24}},
        {"-1", {0.16, 0.32, 0.48}},
        {"x", {0.0, 0.16, 0.32}},
        {" 2", {0.0, 0.16, 0.32}},
        {"2 ", {0.0, 0.16, 0.32}},
        {"", {0.0, 0.16, 0.32}},
        {"99999999999999999999", {0.0, 0.16, 0.32}},
        // frame - D would leave the 64-bit range.
        {"-9223372036854775807", {0.0, 0.16, 0.32}},
    };
    for (const Case& c : cases) {
        // The recogniser is built once, yet each iteration's value takes effect, so the delay is
        // read on every call rather than kept from construction.
        const ScopedEnvironment delay("TDT_EMISSION_DELAY_FRAMES", c.value);
        expectSeconds(starts(manager().createTokenTimings({100, 101, 102}, {1, 3, 5}, {1, 1, 1}, {})), c.starts);
    }
    // The largest 64-bit delay is accepted because 1 − delay stays in range, and both starts clamp
    // to zero.
    const ScopedEnvironment huge("TDT_EMISSION_DELAY_FRAMES", "9223372036854775807");
    expectSeconds(starts(manager().createTokenTimings({100, 101}, {1, 3}, {1, 1}, {})), {0.0, 0.0});
}

TEST_F(AsrManagerTokenProcessingTest, Confidence) {
    struct Case {
        std::int64_t count;
        bool isEmpty;
        std::vector<float> confidences;
        float expected;
    };
    // Expectations: an empty result scores 0.1; a mean of 0.03 rises to the 0.1 floor; a mean of
    // 1.1 is capped at 1.0; 0.6 and 0.8 average to 0.7; a NaN among the values gives 1.0.
    const std::vector<Case> cases{
        {0, true, {}, 0.1f},
        {2, false, {0.02f, 0.04f}, 0.1f},
        {2, false, {0.9f, 1.3f}, 1.0f},
        {2, false, {0.6f, 0.8f}, 0.7f},
        {2, false, {std::nanf(""), 0.5f}, 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(manager().calculateConfidence(c.count, c.isEmpty, c.confidences), c.expected);
    // None of those cases writes the missing-confidence warning.
    EXPECT_TRUE(linesWith("Expected token confidences").empty());
    // No confidences for a non-empty result, or one value for three tokens, both fall back to 0.5
    // and each log the warning, two lines in all.
    EXPECT_FLOAT_EQ(manager().calculateConfidence(0, false, {}), 0.5f);
    EXPECT_FLOAT_EQ(manager().calculateConfidence(3, false, {0.9f}), 0.5f);
    EXPECT_EQ(linesWith("Expected token confidences but got none - this should not happen").size(), 2u);
}

TEST_F(AsrManagerTokenProcessingTest, DuplicateRemoval) {
    using Frames = std::optional<std::vector<std::int64_t>>;
    struct Case {
        std::vector<std::int64_t> previous;
        std::vector<std::int64_t> current;
        Frames previousFrames;
        Frames currentFrames;
        AsrManager::DuplicateRemoval expected;
    };
    // Each expected value pairs the tokens kept from current with how many leading current tokens
    // were removed; with ids alone, [6, 7] ending previous and starting current removes two, and
    // found one token later behind 9 it removes three, the 9 included.
    const std::vector<Case> cases{
        {{}, {1, 2}, std::nullopt, std::nullopt, {{1, 2}, 0}},
        {{1, 2}, {}, std::nullopt, std::nullopt, {{}, 0}},
        {{5, 6, 7}, {6, 7, 8}, std::nullopt, std::nullopt, {{8}, 2}},
        {{5, 6, 7}, {9, 6, 7, 8}, std::nullopt, std::nullopt, {{8}, 3}},
        // A sentence-final mark repeated at the seam goes first, then [4, 5] is matched.
        {{1, 7883}, {7883, 4, 5}, std::nullopt, std::nullopt, {{4, 5}, 1}},
        {{3, 4, 7883}, {7883, 4, 5}, std::nullopt, std::nullopt, {{4, 5}, 1}},
        // A single previous token is never an overlap.
        {{6}, {6, 7}, std::nullopt, std::nullopt, {{6, 7}, 0}},
        // Frames: 100 and 111 differ by more than the tolerance, 100 and 110 do not; -1 matches any.
        {{5, 6}, {5, 6, 8}, std::vector<std::int64_t>{100, 101}, std::vector<std::int64_t>{111, 112, 113},
         {{5, 6, 8}, 0}},
        {{5, 6}, {5, 6, 8}, std::vector<std::int64_t>{100, 101}, std::vector<std::int64_t>{110, 111, 112},
         {{8}, 2}},
        {{5, 6}, {5, 6, 8}, std::vector<std::int64_t>{100}, std::vector<std::int64_t>{500, 501, 502}, {{8}, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager().removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousFrames, c.currentFrames,
                                                         10, std::set<std::int64_t>{7883, 7956, 8020}),
                  c.expected);
    }
    // The length-2 exact overlap is logged three times: the plain 6, 7 case and the two frame
    // cases that keep only 8.
    EXPECT_EQ(linesWith("Found exact suffix-prefix overlap of length 2").size(), 3u);
    // Only the case with 9 ahead of the repeat finds it at position 1 of current rather than as an
    // exact prefix.
    EXPECT_EQ(linesWith("Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)").size(), 1u);
}
