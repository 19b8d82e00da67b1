/*
 * Tests DiarizerTimeline, which takes frame-major per-slot probability lists, split into finalized
 * and tentative frames, and turns them into stored predictions, per-slot speakers with finalized
 * and tentative segments, and frame counts. Data enters through addPredictions, addChunk, rebuild,
 * the list and snapshot constructors, or the guard from lock(), and every test reads the result
 * back through the accessors. In these tests a value of 0.9 marks a speaking frame and 0.1 a
 * silent one. A speaking run still open at the end of a call is carried into later calls. The
 * rollback tests share a fixture that takes a snapshot midway and then changes names, speakers and
 * the stream.
 */
#include "engine/Diarizer/Core/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Diarizer/Core/DiarizerTimelineError.hpp"

namespace tessaro {
namespace {

using Segments = std::vector<DiarizerSegment>;

// Builds a config from defaultConfig for `count` slots, with its second argument fixed at 1.0. An
// empty maxStoredFrames leaves the limit unset, while a number caps how many finalized frames'
// values the timeline keeps.
DiarizerTimelineConfig slots(int count, std::optional<std::int64_t> maxStoredFrames = std::nullopt) {
    auto config = DiarizerTimelineConfig::defaultConfig(count, 1.0F);
    config.maxStoredFrames = maxStoredFrames;
    return config;
}

// Frame-major values of one slot speaking over frames [start, end) of `frames`.
std::vector<float> speaking(int slotCount, int slot, std::int64_t frames, std::int64_t start, std::int64_t end) {
    // Every value starts silent at 0.1, and the size is frames times slots, e.g. 4 frames of 2
    // slots give 8 values.
    std::vector<float> values(static_cast<std::size_t>(frames * slotCount), 0.1F);
    for (std::int64_t frame = start; frame < end; ++frame) {
        // Frame-major index: with 2 slots, frame 1 of slot 0 is value 2 and frame 1 of slot 1 is
        // value 3.
        values[static_cast<std::size_t>(frame * slotCount + slot)] = 0.9F;
    }
    return values;
}

// Distinct values, so a read shows which frame and slot it came from.
std::vector<float> numbered(int slotCount, std::int64_t firstFrame, std::int64_t frames) {
    std::vector<float> values;
    for (std::int64_t frame = firstFrame; frame < firstFrame + frames; ++frame) {
        for (int slot = 0; slot < slotCount; ++slot) {
            // Frame 7 of slot 1 reads 7/1000 + 1/10, so the tests expect literals such as 0.014F +
            // 0.1F built from the same float parts.
            values.push_back(static_cast<float>(frame) / 1000.0F + static_cast<float>(slot) / 10.0F);
        }
    }
    return values;
}

TEST(DiarizerTimelineTest, MisalignedPredictionsAreRefusedAndChangeNothing) {
    struct Case {
        int slots;
        std::size_t finalized;
        std::size_t tentative;
        DiarizerTimelineError::Kind kind;
        std::string message;
    };
    using Kind = DiarizerTimelineError::Kind;
    // With zero slots only empty lists fit, so 3 finalized or 2 tentative values are refused. The
    // message quotes both the list size and the speaker count.
    for (const Case& c :
         {Case{2, 7, 0, Kind::misalignedFinalizedPredictions,
               "The number of finalized predictions (7) isn't a multiple of the speaker count (2)."},
          Case{4, 10, 0, Kind::misalignedFinalizedPredictions,
               "The number of finalized predictions (10) isn't a multiple of the speaker count (4)."},
          Case{2, 4, 3, Kind::misalignedTentativePredictions,
               "The number of tentative predictions (3) isn't a multiple of the speaker count (2)."},
          Case{0, 3, 0, Kind::misalignedFinalizedPredictions,
               "The number of finalized predictions (3) isn't a multiple of the speaker count (0)."},
          Case{0, 0, 2, Kind::misalignedTentativePredictions,
               "The number of tentative predictions (2) isn't a multiple of the speaker count (0)."}}) {
        SCOPED_TRACE(c.message);
        DiarizerTimeline timeline(slots(c.slots));
        // Skipped for zero slots, since speaking() would then write into an empty list. Otherwise
        // 4 finalized frames with slot 0 speaking in frames 0-1, plus one tentative frame, give
        // the timeline state that a refused call must leave as it was.
        if (c.slots > 0) {
            timeline.addPredictions(speaking(c.slots, 0, 4, 0, 2), speaking(c.slots, 0, 1, 0, 1));
        }
        const auto before = timeline.takeSnapshot();
        const std::vector<float> finalized(c.finalized, 0.9F);
        const std::vector<float> tentative(c.tentative, 0.9F);
        // Runs one mutating call and requires a DiarizerTimelineError with the expected kind and
        // exact message. It then compares predictions, the finalized frame count and every
        // speaker's segments against the snapshot, so a refused call may leave no partial change.
        const auto check = [&](auto&& apply) {
            try {
                apply();
                ADD_FAILURE() << "no error";
            } catch (const DiarizerTimelineError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_STREQ(error.what(), c.message.c_str());
            }
            EXPECT_EQ(timeline.finalizedPredictions(), before.finalizedPredictions());
            EXPECT_EQ(timeline.tentativePredictions(), before.tentativePredictions());
            EXPECT_EQ(timeline.numFinalizedFrames(), before.numFinalizedFrames());
            for (const auto& [slot, speaker] : timeline.speakers()) {
                EXPECT_EQ(speaker->finalizedSegments(), before.speakers().at(slot).finalizedSegments);
                EXPECT_EQ(speaker->tentativeSegments(), before.speakers().at(slot).tentativeSegments);
            }
        };
        check([&] { timeline.addPredictions(finalized, tentative); });
        // Both frame counts are 0 here, yet the expected error is still the alignment one.
        check([&] { timeline.addChunk(DiarizerChunkResult(0, finalized, 0, tentative, 0)); });
        check([&] { timeline.rebuild(finalized, tentative, false, true); });
        // The list constructor refuses the same lists, though only the error type is checked.
        EXPECT_THROW(DiarizerTimeline(finalized, tentative, slots(c.slots), true), DiarizerTimelineError);
    }
}

TEST(DiarizerTimelineTest, ChunkFrameCountsMustMatchItsValues) {
    struct Case {
        DiarizerChunkResult chunk;
        std::string message;
    };
    DiarizerTimeline timeline(slots(2));
    // First, 3 frames of 2 slots (6 values) against a declared count of 4. Then 1 tentative frame
    // against a declared count of 0.
    for (const Case& c :
         {Case{DiarizerChunkResult(0, numbered(2, 0, 3), 4, {}, 0),
               "The chunk's finalized frame count (4) differs from the frames of its finalized predictions (3)"},
          Case{DiarizerChunkResult(0, numbered(2, 0, 3), 3, numbered(2, 3, 1), 0),
               "The chunk's tentative frame count (0) differs from the frames of its tentative predictions (1)"}}) {
        try {
            timeline.addChunk(c.chunk);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // Neither refused chunk left frames, predictions or speakers behind.
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineTest, StoredFramesAreTrimmedToTheLimit) {
    DiarizerTimeline timeline(slots(2, 8));
    timeline.addPredictions(numbered(2, 0, 10), {});
    timeline.addPredictions(numbered(2, 10, 5), {});
    // The count covers all 15 frames seen. With the limit of 8 only frames 7-14 stay readable, so
    // frame 6 and the never-added frame 15 read NaN.
    EXPECT_EQ(timeline.numFinalizedFrames(), 15);
    EXPECT_EQ(timeline.finalizedPredictions(), numbered(2, 7, 8));
    EXPECT_TRUE(std::isnan(timeline.probability(0, 6)));
    EXPECT_EQ(timeline.probability(0, 7), 0.007F);
    EXPECT_EQ(timeline.probability(1, 14), 0.014F + 0.1F);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 15)));
}

TEST(DiarizerTimelineTest, OutOfRangeQueriesAreNotANumber) {
    DiarizerTimeline timeline(slots(2));
    timeline.addPredictions(numbered(2, 0, 3), numbered(2, 3, 2));
    // Each pair reads NaN: a negative slot, slot 2 of a 2-slot timeline, and frame -1. Tentative
    // frames use absolute numbers (3 and 4 here), so adding 3 sends each case into the tentative
    // range.
    for (const auto& [speaker, frame] : std::vector<std::pair<int, std::int64_t>>{{-1, 1}, {2, 1}, {0, -1}}) {
        EXPECT_TRUE(std::isnan(timeline.probability(speaker, frame)));
        EXPECT_TRUE(std::isnan(timeline.tentativeProbability(speaker, frame + 3)));
    }
    EXPECT_EQ(timeline.tentativeProbability(1, 3), 0.003F + 0.1F);
    EXPECT_EQ(timeline.tentativeProbability(0, 4), 0.004F);
    // Frame 5 lies past the two tentative frames and frame 2 is finalized, so tentativeProbability
    // gives NaN for both while probability still reads frame 2.
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 5)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 2)));
    EXPECT_EQ(timeline.probability(0, 2), 0.002F);
}

TEST(DiarizerTimelineTest, NothingStoredStillDerivesSegments) {
    DiarizerTimeline timeline(slots(1, 0));
    // A limit of 0 keeps no values, yet frames 0-1 speaking followed by silent frames 2-3 still
    // close one finalized segment.
    const auto update = timeline.addPredictions({0.9F, 0.9F, 0.1F, 0.1F}, {0.9F});
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    for (std::int64_t frame = 0; frame < 4; ++frame) {
        EXPECT_TRUE(std::isnan(timeline.probability(0, frame)));
    }
    EXPECT_EQ(update.finalizedSegments.size(), 1U);
    // finalize() makes the tentative speaking frame into finalized frame 4, giving 5 finalized
    // frames and a second segment.
    timeline.finalize();
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 2U);
}

TEST(DiarizerTimelineTest, TentativeSegmentsAreReplacedByEachChunk) {
    DiarizerTimeline timeline(slots(1));
    // One finalized speaking frame and 2 tentative speaking frames join into a tentative segment
    // [0, 3) that starts at the open run.
    timeline.addPredictions({0.9F}, {0.9F, 0.9F});
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegments(), (Segments{DiarizerSegment(0, 0, 3, false, 1.0F)}));
    // Frame 1 is now finalized and speaking. Tentative frames 2-3 replace the earlier ones, and
    // only frame 2 of them speaks, so the segment is still [0, 3).
    timeline.addPredictions({0.9F}, {0.9F, 0.1F});
    EXPECT_EQ(speaker->tentativeSegments(), (Segments{DiarizerSegment(0, 0, 3, false, 1.0F)}));
    // Frames 0-2 are finalized and speaking, and tentative frame 3 is silent. The run stays open
    // and the segment stays [0, 3). Only this call's single tentative frame is counted.
    timeline.addPredictions({0.9F}, {0.1F});
    EXPECT_EQ(speaker->tentativeSegments(), (Segments{DiarizerSegment(0, 0, 3, false, 1.0F)}));
    EXPECT_EQ(timeline.numTentativeFrames(), 1);
    EXPECT_EQ(timeline.numFrames(), 4);
}

TEST(DiarizerTimelineTest, FinalizeKeepsTheTrailingSegmentAsDerived) {
    DiarizerTimeline timeline(slots(1));
    // Frame 0 is silent and frames 1-2 speak. finalize() closes the open run at frame 3, unlike a
    // segment closed by a silent frame, so its isFinalized stays false.
    timeline.addPredictions({0.1F, 0.9F, 0.9F}, {});
    timeline.finalize();
    const auto speaker = timeline.speakers().at(0);
    const Segments segments = speaker->finalizedSegments();
    ASSERT_EQ(segments, (Segments{DiarizerSegment(0, 1, 3, false, 1.0F)}));
    EXPECT_FALSE(segments[0].isFinalized);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0U);
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.finalizedDuration(), 3.0F);
    EXPECT_EQ(timeline.duration(), 3.0F);
}

TEST(DiarizerTimelineTest, FinalizeTurnsTentativePredictionsIntoFinalizedOnes) {
    // With a limit of 3, the 2 finalized plus 2 tentative frames become 4 finalized frames, of
    // which only frames 1-3 are kept.
    DiarizerTimeline timeline(slots(2, 3));
    timeline.addPredictions(numbered(2, 0, 2), numbered(2, 2, 2));
    timeline.finalize();
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.finalizedPredictions(), numbered(2, 1, 3));
    EXPECT_EQ(timeline.probability(1, 3), 0.003F + 0.1F);
}

TEST(DiarizerTimelineTest, ChunkStartFrameIsPassedThroughWhilePlacementFollowsTheCount) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.1F, 0.1F}, {});
    // Two frames already exist, so the chunk's values land at frames 2-3 whatever startFrame says.
    // The 40 is only copied into the update, and silent frame 3 closes [2, 3).
    const DiarizerChunkResult chunk(40, {0.9F, 0.1F}, 2, {}, 0);
    const auto update = timeline.addChunk(chunk);
    EXPECT_EQ(update.chunkResult.startFrame, 40);
    ASSERT_EQ(update.finalizedSegments.size(), 1U);
    EXPECT_EQ(update.finalizedSegments[0], DiarizerSegment(0, 2, 3, true, 1.0F));
}

TEST(DiarizerTimelineTest, TheUpdateHoldsTheChunkItWasGiven) {
    DiarizerTimeline timeline(slots(2, 3));
    std::vector<float> finalized = numbered(2, 0, 4);
    const float* given = finalized.data();
    const auto added = timeline.addPredictions(std::move(finalized), numbered(2, 4, 1));
    // The lists are handed on, not copied.
    EXPECT_EQ(added.chunkResult.finalizedPredictions.data(), given);
    EXPECT_EQ(added.chunkResult.finalizedPredictions, numbered(2, 0, 4));
    EXPECT_EQ(added.chunkResult.tentativePredictions, numbered(2, 4, 1));
    EXPECT_EQ(added.chunkResult.startFrame, 0);

    // Finalized frames 4-5 and one tentative frame. With a limit of 3 after 6 finalized frames,
    // the timeline keeps frames 3-5.
    const DiarizerChunkResult chunk(4, numbered(2, 4, 2), 2, numbered(2, 6, 1), 1);
    // The guard from lock() takes a const chunk. The caller's lists keep their values, and the
    // update holds equal ones.
    const auto update = timeline.lock().addChunk(chunk);
    EXPECT_EQ(chunk.finalizedPredictions, numbered(2, 4, 2));
    EXPECT_EQ(update.chunkResult.finalizedPredictions, chunk.finalizedPredictions);
    EXPECT_EQ(update.chunkResult.tentativePredictions, chunk.tentativePredictions);
    EXPECT_EQ(update.chunkResult.startFrame, 4);
    EXPECT_EQ(timeline.finalizedPredictions(), numbered(2, 3, 3));
}

TEST(DiarizerTimelineTest, UpsertByNameFillsTheLowestFreeSlot) {
    DiarizerTimeline timeline(slots(4));
    timeline.upsertSpeaker("Ana", 0);
    timeline.upsertSpeaker("Cy", 2);
    // Slots 0 and 2 are taken, so a new speaker with no index lands in slot 1, the lowest free
    // one.
    const auto created = timeline.upsertSpeaker("Bo", std::nullopt);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->index(), 1);
    EXPECT_EQ(created->name(), "Bo");
    // An unnamed speaker fills slot 3, the last free one.
    EXPECT_NE(timeline.upsertSpeaker(std::nullopt, std::nullopt), nullptr);
    // With all four slots in use there is no room for Di, and slots 4 and -1 are out of range.
    // Each of these gives nullptr.
    EXPECT_EQ(timeline.upsertSpeaker("Di", std::nullopt), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Di", 4), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Di", -1), nullptr);

    // On an occupied slot the existing speaker is returned and its name is set to the given value,
    // here none.
    const auto renamed = timeline.upsertSpeaker(std::nullopt, 0);
    EXPECT_EQ(renamed, timeline.speakers().at(0));
    EXPECT_FALSE(renamed->name().has_value());
    EXPECT_EQ(DiarizerTimeline(slots(0)).upsertSpeaker("Ana", std::nullopt), nullptr);
}

TEST(DiarizerTimelineTest, RemovingAnEmptySlotChangesNothing) {
    DiarizerTimeline timeline(slots(2));
    timeline.addPredictions({0.9F, 0.1F}, {});
    const auto before = timeline.takeSnapshot();
    // Slot 1 never spoke, so it has no speaker, and slots 2 and -1 are out of range. Each call
    // returns nullptr.
    EXPECT_EQ(timeline.removeSpeaker(1, false), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(2, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(-1, true), nullptr);
    // The open run of slot 0 still ends in a segment.
    EXPECT_EQ(timeline.addPredictions({0.1F, 0.1F}, {}).finalizedSegments.size(), 1U);
    EXPECT_EQ(before.speakers().size(), 1U);

    // Removing slot 0 returns its speaker and empties the map.
    const auto removed = timeline.removeSpeaker(0, false);
    ASSERT_NE(removed, nullptr);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineTest, RemovingWithClearingDropsTheOpenRun) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.9F, 0.9F}, {});
    // Slot 0 is open from frame 0. Removing it with clearing drops that run, so the silent frames
    // after it close nothing.
    ASSERT_NE(timeline.removeSpeaker(0, true), nullptr);
    const auto update = timeline.addPredictions({0.1F, 0.1F}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_TRUE(update.tentativeSegments.empty());
}

TEST(DiarizerTimelineTest, PlacedSpeakerTakesOverTheOpenRun) {
    DiarizerTimeline timeline(slots(1));
    timeline.addPredictions({0.9F, 0.1F, 0.1F, 0.9F}, {});  // [0, 1) finalized, [3, 4) open
    const auto previous = timeline.speakers().at(0);
    // Ana is built with index 3, which the upsert below overwrites with 0.
    auto ana = std::make_shared<DiarizerSpeaker>(platform::foundation::Uuid::random(), 3, "Ana");
    // Passing true hands the previous speaker's open run [3, 4) to Ana as a tentative segment. The
    // finalized [0, 1) stays with the previous speaker.
    EXPECT_EQ(timeline.upsertSpeaker(ana, 0, true), ana);
    EXPECT_EQ(ana->index(), 0);
    EXPECT_EQ(timeline.speakers().at(0), ana);
    EXPECT_EQ(ana->tentativeSegments(), (Segments{DiarizerSegment(0, 3, 4, false, 1.0F)}));
    EXPECT_EQ(previous->finalizedSegments(), (Segments{DiarizerSegment(0, 0, 1, true, 1.0F)}));
    EXPECT_EQ(previous->tentativeSegmentCount(), 0U);
    // The run goes on for Ana.
    const auto update = timeline.addPredictions({0.9F, 0.1F, 0.1F}, {});
    EXPECT_EQ(update.finalizedSegments, (Segments{DiarizerSegment(0, 3, 5, true, 1.0F)}));
    EXPECT_EQ(ana->finalizedSegments(), (Segments{DiarizerSegment(0, 3, 5, true, 1.0F)}));
}

TEST(DiarizerTimelineTest, PlacedSpeakerWithoutTransferStartsAfresh) {
    DiarizerTimeline timeline(slots(2));
    timeline.addPredictions({0.9F, 0.1F}, {});
    auto ana = std::make_shared<DiarizerSpeaker>();
    // Slot 0 is held by the speaker created from frame 0, so with no index Ana takes slot 1.
    EXPECT_EQ(timeline.upsertSpeaker(ana, std::nullopt, false), ana);
    EXPECT_EQ(ana->index(), 1);
    // Index 2 is out of range, and a null speaker is refused too.
    EXPECT_EQ(timeline.upsertSpeaker(ana, 2, false), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker(nullptr, 0, false), nullptr);
    // Moving Ana onto slot 0 without transfer drops the run open since frame 0. Ana has no
    // segments, and later silence closes none.
    EXPECT_EQ(timeline.upsertSpeaker(ana, 0, false), ana);
    EXPECT_EQ(ana->index(), 0);
    EXPECT_FALSE(ana->hasSegments());
    EXPECT_TRUE(timeline.addPredictions({0.1F, 0.1F}, {}).finalizedSegments.empty());
}

TEST(DiarizerTimelineTest, ResetKeepsOnlyTheSpeakersAsked) {
    DiarizerTimeline timeline(slots(3));
    timeline.upsertSpeaker("Ana", 1);
    // Slot 0 speaks in finalized frames and Ana's slot 1 speaks in tentative ones, which gives two
    // speakers.
    timeline.addPredictions(speaking(3, 0, 4, 0, 2), speaking(3, 1, 2, 0, 2));
    ASSERT_EQ(timeline.speakers().size(), 2U);
    // Only named speakers survive, and segments, frames and predictions are cleared.
    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& speaker) { return speaker.name().has_value(); });
    const auto kept = timeline.speakers();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept.at(1)->name(), "Ana");
    EXPECT_FALSE(kept.at(1)->hasSegments());
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());

    // Slot 2 gains a speaker beside Ana. reset(true) keeps both without segments, and reset(false)
    // removes every speaker.
    timeline.addPredictions(speaking(3, 2, 2, 0, 2), {});
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 2U);
    EXPECT_FALSE(timeline.hasSegments());
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

class DiarizerTimelineRollbackTest : public ::testing::Test {
protected:
    // The snapshot captures Ana in slot 0, three finalized frames with slot 0 open from frame 1,
    // and one tentative frame. After it, Ana is renamed Anna, slot 1 gains a speaker and more
    // frames arrive, so a rollback has names, speakers and stream to undo.
    void SetUp() override {
        timeline.upsertSpeaker("Ana", 0);
        timeline.addPredictions(speaking(2, 0, 3, 1, 3), speaking(2, 0, 1, 0, 1));  // slot 0 open from frame 1
        snapshot = timeline.takeSnapshot();
        timeline.upsertSpeaker("Anna", 0);
        timeline.addPredictions(speaking(2, 1, 3, 0, 2), {});
        timeline.addPredictions(speaking(2, 0, 2, 0, 1), speaking(2, 1, 1, 0, 1));
        ASSERT_EQ(timeline.speakers().size(), 2U);
    }

    void expectRestoredStream() {
        EXPECT_EQ(timeline.finalizedPredictions(), snapshot.finalizedPredictions());
        EXPECT_EQ(timeline.tentativePredictions(), snapshot.tentativePredictions());
        EXPECT_EQ(timeline.numFinalizedFrames(), 3);
        const auto ana = timeline.speakers().at(0);
        EXPECT_EQ(ana->finalizedSegments(), snapshot.speakers().at(0).finalizedSegments);
        EXPECT_EQ(ana->tentativeSegments(), snapshot.speakers().at(0).tentativeSegments);
        // The scratch records came back too: slot 0's run from frame 1 goes on.
        const auto update = timeline.addPredictions({0.9F, 0.1F, 0.1F, 0.1F}, {});
        EXPECT_EQ(update.finalizedSegments, (Segments{DiarizerSegment(0, 1, 4, true, 1.0F)}));
    }

    DiarizerTimeline timeline{slots(2)};
    DiarizerTimeline::Snapshot snapshot;
};

TEST_F(DiarizerTimelineRollbackTest, WithoutKeepingSpeakersRestoresEverything) {
    const auto ana = timeline.speakers().at(0);
    // Without keeping speakers, the same speaker object returns with its old name, and slot 1's
    // later speaker is gone.
    timeline.rollback(snapshot, false);
    EXPECT_EQ(timeline.speakers().size(), 1U);
    EXPECT_EQ(timeline.speakers().at(0), ana);
    EXPECT_EQ(ana->name(), "Ana");
    expectRestoredStream();
}

TEST_F(DiarizerTimelineRollbackTest, KeepingSpeakersLeavesNamesAndNewSpeakers) {
    const auto later = timeline.speakers().at(1);
    const auto laterSegments = later->finalizedSegments();
    // When speakers are kept, the rename to Anna and slot 1's speaker with its segments stay,
    // while the stream is still restored.
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.speakers().size(), 2U);
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Anna");
    EXPECT_EQ(timeline.speakers().at(1), later);
    EXPECT_EQ(later->finalizedSegments(), laterSegments);
    expectRestoredStream();
}

TEST_F(DiarizerTimelineRollbackTest, SnapshotRecreatesATimeline) {
    // The copy gets new speakers with fresh ids but the snapshot's names, frames and predictions.
    DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{slots(2), snapshot});
    ASSERT_EQ(copy.speakers().size(), 1U);
    EXPECT_NE(copy.speakers().at(0)->id(), timeline.speakers().at(0)->id());
    EXPECT_EQ(copy.speakers().at(0)->name(), "Ana");
    EXPECT_EQ(copy.numFinalizedFrames(), 3);
    EXPECT_EQ(copy.tentativePredictions(), snapshot.tentativePredictions());

    auto unstored = slots(2);
    unstored.storeSegments = false;
    // With storeSegments false, no speakers are created, yet predictions and frame counts still
    // come from the snapshot.
    const DiarizerTimeline bare(snapshot, unstored);
    EXPECT_TRUE(bare.speakers().empty());
    EXPECT_EQ(bare.finalizedPredictions(), snapshot.finalizedPredictions());
    EXPECT_EQ(bare.numFinalizedFrames(), 3);
}

TEST_F(DiarizerTimelineRollbackTest, SnapshotOfAnotherSlotCountIsRefused) {
    EXPECT_THROW(DiarizerTimeline(snapshot, slots(3)), std::invalid_argument);
    DiarizerTimeline other(slots(3));
    other.addPredictions(numbered(3, 0, 2), {});
    // A 2-slot snapshot is refused by a 3-slot timeline, which keeps its own frames and values.
    EXPECT_THROW(other.rollback(snapshot, false), std::invalid_argument);
    EXPECT_EQ(other.numFinalizedFrames(), 2);
    EXPECT_EQ(other.finalizedPredictions(), numbered(3, 0, 2));
}

TEST(DiarizerTimelineTest, RebuildDerivesEverythingFromTheLists) {
    DiarizerTimeline timeline(slots(1, 2));
    timeline.upsertSpeaker("Ana", 0);
    timeline.addPredictions({0.9F, 0.9F, 0.9F}, {});
    // Rebuild discards the earlier 3 speaking frames and derives everything from 4 finalized
    // frames and 1 tentative frame: a finalized [1, 2) and a tentative [4, 5). With these
    // arguments Ana keeps her name, and the limit of 2 leaves only the last two finalized values.
    const auto update = timeline.rebuild({0.1F, 0.9F, 0.1F, 0.1F}, {0.9F}, true, false);
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 4);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 1);
    EXPECT_EQ(update.finalizedSegments, (Segments{DiarizerSegment(0, 1, 2, true, 1.0F)}));
    EXPECT_EQ(update.tentativeSegments, (Segments{DiarizerSegment(0, 4, 5, false, 1.0F)}));
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Ana");
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.1F, 0.1F}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);

    // Built from lists with true, the trailing run [0, 2) is closed the way finalize() closes one,
    // with isFinalized false.
    const DiarizerTimeline complete(std::vector<float>{0.9F, 0.9F}, slots(1), true);
    EXPECT_EQ(complete.speakers().at(0)->finalizedSegments(), (Segments{DiarizerSegment(0, 0, 2, false, 1.0F)}));
}

TEST(DiarizerTimelineTest, GuardRunsASequenceUnderOneHoldOfTheLock) {
    DiarizerTimeline timeline(slots(1));
    {
        // All four calls share one guard. reset(true) in the middle clears the first chunk's
        // frames, so only the second chunk's 2 frames and its segment [0, 1) remain.
        auto guard = timeline.lock();
        guard.addChunk(DiarizerChunkResult(0, {0.9F, 0.9F}, 2, {}, 0));
        guard.finalize();
        guard.reset(true);
        guard.addChunk(DiarizerChunkResult(0, {0.9F, 0.1F}, 2, {}, 0));
    }
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegments(), (Segments{DiarizerSegment(0, 0, 1, true, 1.0F)}));
}

TEST(DiarizerTimelineTest, BadCountsAreRefusedAtConstruction) {
    auto negativeSlots = slots(1);
    // A negative slot count and a negative storage limit are each refused when the timeline is
    // built.
    negativeSlots.numSpeakers = -2;
    EXPECT_THROW(DiarizerTimeline{negativeSlots}, std::invalid_argument);
    auto negativeLimit = slots(1);
    negativeLimit.maxStoredFrames = -1;
    EXPECT_THROW(DiarizerTimeline{negativeLimit}, std::invalid_argument);
}

TEST(DiarizerTimelineTest, ZeroSlotsAcceptOnlyEmptyLists) {
    DiarizerTimeline timeline(slots(0));
    // With zero slots only empty lists are accepted. Every call then leaves zero frames, NaN reads
    // and a capacity of 0.
    const auto update = timeline.addPredictions({}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    timeline.finalize();
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 0)));
    EXPECT_EQ(timeline.speakerCapacity(), 0);
    EXPECT_NO_THROW(timeline.rebuild({}, {}, false, true));
}

}  // namespace
}  // namespace tessaro
