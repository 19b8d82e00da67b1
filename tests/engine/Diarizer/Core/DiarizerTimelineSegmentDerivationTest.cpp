/*
 * Checks how a diarizer timeline turns per-frame speaker values into segments. A table of worked
 * cases feeds chunks through addPredictions and compares the finalized and tentative segments each
 * update returns, covering thresholds, pads, minimum lengths, NaN, empty blocks, slot order and
 * logit activity. Further tests cover unstored segments, an empty finalized block, and a random
 * check that cutting one stream into chunks and then finalizing gives the same finalized segments
 * as building the timeline from the whole stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/Diarizer/Core/DiarizerTimeline.hpp"

namespace tessaro {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One expected segment; the end is the first frame after the run, as in the cases below.
struct Expected {
    int slot;
    std::int64_t start;
    std::int64_t end;
    float activity;
};

// One call to addPredictions: the finalized and tentative blocks passed in and the segments the
// update must return for each.
struct Step {
    std::vector<float> finalized;
    std::vector<float> tentative;
    std::vector<Expected> expectFinalized;
    std::vector<Expected> expectTentative;
};

struct Case {
    std::string name;
    DiarizerTimelineConfig config;
    std::vector<Step> steps;
};

// One slot of 1 s frames, thresholds 0.5, no pads or minimums.
DiarizerTimelineConfig oneSlot() { return DiarizerTimelineConfig::defaultConfig(1, 1.0F); }

// Sets pads and minimum lengths in frames directly, without the seconds setters and their
// rounding.
DiarizerTimelineConfig with(DiarizerTimelineConfig config, std::int64_t onsetPad, std::int64_t offsetPad,
                            std::int64_t minOn, std::int64_t minOff) {
    config.onsetPadFrames = onsetPad;
    config.offsetPadFrames = offsetPad;
    config.minFramesOn = minOn;
    config.minFramesOff = minOff;
    return config;
}

DiarizerTimelineConfig thresholds(float onset, float offset) {
    auto config = oneSlot();
    config.onsetThreshold = onset;
    config.offsetThreshold = offset;
    return config;
}

void expectSegments(const std::vector<DiarizerSegment>& actual, const std::vector<Expected>& expected,
                    bool finalized) {
    // ASSERT stops on a count mismatch, so the loop never indexes past the end of actual.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].speakerIndex, expected[i].slot);
        EXPECT_EQ(actual[i].startFrame, expected[i].start);
        EXPECT_EQ(actual[i].endFrame, expected[i].end);
        EXPECT_NEAR(actual[i].activity, expected[i].activity, 1e-5F);
        EXPECT_EQ(actual[i].isFinalized, finalized);
    }
}

class DiarizerTimelineSegmentDerivationTest : public ::testing::TestWithParam<Case> {};

TEST_P(DiarizerTimelineSegmentDerivationTest, ChunksGiveTheirSegments) {
    const Case& c = GetParam();
    DiarizerTimeline timeline(c.config);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const Step& step = c.steps[i];
        // One timeline is carried across all steps, so a run left open or pending by one chunk is
        // settled by a later one.
        const DiarizerTimelineUpdate update = timeline.addPredictions(step.finalized, step.tentative);
        expectSegments(update.finalizedSegments, step.expectFinalized, true);
        expectSegments(update.tentativeSegments, step.expectTentative, false);
    }
}

// 0.1 is below the default 0.5 thresholds, so these frames are silence.
const std::vector<float> rest(std::size_t frames) { return std::vector<float>(frames, 0.1F); }

std::vector<float> concat(std::vector<float> head, const std::vector<float>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// On 1 s frames, with minFramesOff 1 the one-frame gap in 0.9, 0.1, 0.9 is bridged into 0..3,
// which is finalized only once two silent frames follow; pads of 1 widen frames 5..7 to 4..8; with
// minFramesOn 2 a single frame gives nothing; with thresholds 0.6 and 0.4 the value 0.6 does not
// open a run but 0.4 keeps frames 1..3 open, averaging 0.9 and 0.4 to 0.65; slot 0's later run is
// listed before slot 1's earlier one; logit activity averages ln 9 and 0.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, DiarizerTimelineSegmentDerivationTest,
    ::testing::Values(
        Case{"RunClosedInTheBlockIsFinalized", oneSlot(), {{{0.9F, 0.9F, 0.1F, 0.1F}, {}, {{0, 0, 2, 0.9F}}, {}}}},
        Case{"OpenRunIsATrailingTentativeSegment", oneSlot(), {{{0.9F, 0.9F}, {}, {}, {{0, 0, 2, 0.9F}}}}},
        Case{"BridgedGapStaysPendingUntilSilence",
             with(oneSlot(), 0, 0, 0, 1),
             {{{0.9F, 0.1F, 0.9F, 0.1F}, {}, {}, {{0, 0, 3, 0.9F}}}, {{0.1F, 0.1F}, {}, {{0, 0, 3, 0.9F}}, {}}}},
        Case{"PadsWidenTheRun",
             with(oneSlot(), 1, 1, 0, 0),
             {{concat(concat(rest(5), {0.9F, 0.9F}), rest(5)), {}, {{0, 4, 8, 0.9F}}, {}}}},
        Case{"ShortRunGivesNoSegment", with(oneSlot(), 0, 0, 2, 0), {{{0.9F, 0.1F, 0.1F, 0.1F}, {}, {}, {}}}},
        Case{"ShortRunThatJoinedLeavesThePendingSegmentUnchanged",
             with(oneSlot(), 0, 0, 2, 2),
             {{concat({0.9F, 0.9F, 0.9F, 0.1F, 0.7F}, rest(5)), {}, {{0, 0, 3, 0.9F}}, {}}}},
        Case{"OnsetValueNeverOpensAndOffsetValueKeepsARun",
             thresholds(0.6F, 0.4F),
             {{{0.6F, 0.9F, 0.4F, 0.3F, 0.6F, 0.1F, 0.1F, 0.1F}, {}, {{0, 1, 3, 0.65F}}, {}}}},
        Case{"NotANumberEndsARunAndNeverOpensOne",
             oneSlot(),
             {{{nan, 0.9F, nan, 0.9F, 0.1F, 0.1F}, {}, {{0, 1, 2, 0.9F}, {0, 3, 4, 0.9F}}, {}}}},
        Case{"TentativeBlockContinuesTheOpenRun",
             oneSlot(),
             {{{0.9F, 0.9F}, {0.9F, 0.1F}, {}, {{0, 0, 3, 0.9F}}}}},
        Case{"EmptyBlocksStillShowPendingAndOpenRuns",
             with(oneSlot(), 0, 1, 0, 5),
             {{{0.9F, 0.1F, 0.9F, 0.9F}, {}, {}, {{0, 0, 5, 0.9F}}}, {{}, {}, {}, {{0, 0, 5, 0.9F}}}}},
        Case{"OutputsAreListedSlotBySlot",
             DiarizerTimelineConfig::defaultConfig(2, 1.0F),
             {{{0.1F, 0.9F, 0.1F, 0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F}, {}, {{0, 2, 3, 0.9F}, {1, 0, 1, 0.9F}}, {}}}},
        Case{"LogitActivityIsTheMeanLogOdds",
             DiarizerTimelineConfig(1, 1.0F, 0.5F, 0.5F, 0, 0, 0, 0, DiarizerActivityType::logits),
             {{{0.9F, 0.5F, 0.1F, 0.1F}, {}, {{0, 0, 2, std::log(0.9F / 0.1F) / 2.0F}}, {}}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(DiarizerTimelineSegmentDerivationTest, UnstoredSegmentsAreOnlyReturned) {
    auto config = oneSlot();
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    // With storeSegments off, the update still returns the closed run 0..1 and the open run from
    // frame 3, but the timeline keeps no speakers.
    const auto update = timeline.addPredictions({0.9F, 0.1F, 0.1F, 0.9F}, {});
    EXPECT_EQ(update.finalizedSegments.size(), 1U);
    EXPECT_EQ(update.tentativeSegments.size(), 1U);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimelineSegmentDerivationTest, EmptyFinalizedBlockChangesNothing) {
    // With minFramesOff 3, the run 0..1 is still pending after one silent frame; an empty
    // finalized block must neither add frames nor close it.
    DiarizerTimeline timeline(with(oneSlot(), 0, 0, 0, 3));
    timeline.addPredictions({0.9F, 0.1F}, {});
    const auto before = timeline.takeSnapshot();
    const auto update = timeline.addPredictions({}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.takeSnapshot().speakers().at(0).finalizedSegments,
              before.speakers().at(0).finalizedSegments);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegments(), before.speakers().at(0).tentativeSegments);
}

// Random speaker turns: each slot holds runs of speech and silence, with the
// odd value that is not a number.
std::vector<float> randomStream(std::mt19937& random, int slots, std::int64_t frames) {
    std::vector<float> values(static_cast<std::size_t>(frames * slots));
    std::uniform_real_distribution<float> level(0.0F, 1.0F);
    std::bernoulli_distribution flip(0.2);
    std::bernoulli_distribution broken(0.01);
    for (int slot = 0; slot < slots; ++slot) {
        bool speaking = false;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            // Each frame flips speaking with probability 0.2; speech draws from 0.4–1.0 and
            // silence from 0–0.6, so the ranges overlap around the thresholds, and about one value
            // in a hundred is NaN.
            speaking = flip(random) ? !speaking : speaking;
            const float value = speaking ? 0.4F + 0.6F * level(random) : 0.6F * level(random);
            // Values are stored frame by frame, at index frame * slots + slot.
            values[static_cast<std::size_t>(frame * slots + slot)] = broken(random) ? nan : value;
        }
    }
    return values;
}

TEST(DiarizerTimelineSegmentDerivationTest, FinalizedSegmentsDoNotDependOnHowTheStreamIsCut) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const int slots = std::uniform_int_distribution<int>(1, 4)(random);
        std::uniform_int_distribution<std::int64_t> small(0, 3);
        // Each pad and minimum is drawn from 0 to 3 frames, and the seed also varies the offset
        // threshold and the activity type.
        DiarizerTimelineConfig config = with(DiarizerTimelineConfig::defaultConfig(slots, 0.08F), small(random),
                                             small(random), small(random), small(random));
        config.offsetThreshold = seed % 2 == 0 ? 0.5F : 0.35F;
        config.activityType = seed % 3 == 0 ? DiarizerActivityType::logits : DiarizerActivityType::sigmoids;
        const std::vector<float> stream = randomStream(random, slots, 400);

        DiarizerTimeline chunked(config);
        std::size_t position = 0;
        // Chunks of 0 to 17 frames, so empty finalized blocks also occur.
        std::uniform_int_distribution<std::int64_t> chunkFrames(0, 17);
        while (position < stream.size()) {
            const std::size_t take =
                std::min(stream.size() - position, static_cast<std::size_t>(chunkFrames(random) * slots));
            const std::vector<float> finalized(stream.begin() + static_cast<std::ptrdiff_t>(position),
                                               stream.begin() + static_cast<std::ptrdiff_t>(position + take));
            position += take;
            // A provisional look ahead that the next chunk replaces; the last chunk has none.
            const std::vector<float> tentative =
                position < stream.size() ? randomStream(random, slots, chunkFrames(random)) : std::vector<float>{};
            chunked.addPredictions(finalized, tentative);
        }
        chunked.finalize();
        // The timeline built from the whole stream at once is the reference the chunked result
        // must match.
        const DiarizerTimeline whole(stream, config, true);

        EXPECT_EQ(chunked.numFinalizedFrames(), whole.numFinalizedFrames());
        const auto chunkedSpeakers = chunked.speakers();
        const auto wholeSpeakers = whole.speakers();
        ASSERT_FALSE(wholeSpeakers.empty());
        ASSERT_EQ(chunkedSpeakers.size(), wholeSpeakers.size());
        for (const auto& [slot, speaker] : wholeSpeakers) {
            SCOPED_TRACE("slot " + std::to_string(slot));
            const auto expected = speaker->finalizedSegments();
            const auto actual = chunkedSpeakers.at(slot)->finalizedSegments();
            ASSERT_EQ(actual, expected);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                // Segment equality ignores activity and the finalized flag, so both are compared
                // separately, activity exactly.
                EXPECT_EQ(actual[i].activity, expected[i].activity);
                EXPECT_EQ(actual[i].isFinalized, expected[i].isFinalized);
            }
            EXPECT_EQ(chunkedSpeakers.at(slot)->tentativeSegmentCount(), 0U);
        }
    }
}

}  // namespace
}  // namespace tessaro
