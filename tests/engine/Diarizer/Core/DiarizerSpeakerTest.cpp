/*
 * Tests a diarizer speaker that keeps its segments in a finalized and a tentative list. The tests
 * cover how appends are routed, the frame and second totals taken from both lists, popping from
 * the end, finalizing, snapshot and rollback, and clearing. The fixture speaker starts in slot 2
 * with no name, and the helpers make slot-2 segments of 0.5 s frames that differ only in their
 * flag.
 */
#include "engine/Diarizer/Core/DiarizerSpeaker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro {
namespace {

DiarizerSegment finalized(std::int64_t start, std::int64_t end) { return DiarizerSegment(2, start, end, true, 0.5F); }
DiarizerSegment tentative(std::int64_t start, std::int64_t end) { return DiarizerSegment(2, start, end, false, 0.5F); }

using Segments = std::vector<DiarizerSegment>;

class DiarizerSpeakerTest : public ::testing::Test {
protected:
    DiarizerSpeaker speaker{platform::foundation::Uuid::random(), 2};
};

TEST_F(DiarizerSpeakerTest, DescribesItselfByNameOrSlot) {
    // Without a name the description falls back to the slot label, and after a reassign it follows
    // the new slot.
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.rename("Ana");
    EXPECT_EQ(speaker.description(), "Ana");
    speaker.rename(std::nullopt);
    speaker.reassign(3);
    EXPECT_EQ(speaker.description(), "Speaker 3");
    EXPECT_EQ(speaker.index(), 3);
}

TEST_F(DiarizerSpeakerTest, AppendSortsByFlagAndCountsSpeech) {
    // append routes by the segment's own flag, while appendFinalized and appendTentative name the
    // list directly.
    speaker.append(finalized(0, 4));
    speaker.append(tentative(6, 7));
    speaker.appendFinalized(finalized(8, 10));
    EXPECT_EQ(speaker.finalizedSegments(), (Segments{finalized(0, 4), finalized(8, 10)}));
    EXPECT_EQ(speaker.tentativeSegments(), (Segments{tentative(6, 7)}));
    EXPECT_TRUE(speaker.hasSegments());
    EXPECT_EQ(speaker.segmentCount(), 3U);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2U);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1U);
    // Frames are end minus start: 4 + 2 finalized and 1 tentative make 7, and at 0.5 s per frame
    // that is 3.5 s.
    EXPECT_EQ(speaker.numSpeechFrames(), 7);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 6);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 1);
    EXPECT_EQ(speaker.speechDuration(), 3.5F);
    EXPECT_EQ(speaker.finalizedSpeechDuration(), 3.0F);
    EXPECT_EQ(speaker.tentativeSpeechDuration(), 0.5F);
    EXPECT_EQ(speaker.lastSegment(), tentative(6, 7));
}

TEST_F(DiarizerSpeakerTest, FinalizeKeepsTheTentativeFlag) {
    speaker.appendFinalized(finalized(0, 2));
    speaker.appendTentative(tentative(3, 5));
    // finalize moves tentative segments into the finalized list as they are, so the moved segment
    // still reports isFinalized false.
    speaker.finalize();
    const Segments segments = speaker.finalizedSegments();
    ASSERT_EQ(segments, (Segments{finalized(0, 2), tentative(3, 5)}));
    EXPECT_FALSE(segments.back().isFinalized);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0U);
}

TEST_F(DiarizerSpeakerTest, PopsFromTheEnd) {
    EXPECT_FALSE(speaker.popLast().has_value());
    EXPECT_FALSE(speaker.lastSegment().has_value());
    speaker.appendFinalized(finalized(0, 2));
    speaker.appendFinalized(finalized(3, 4));
    speaker.appendTentative(tentative(5, 6));
    // With true the finalized list is popped even while a tentative segment waits; with no
    // argument the tentative list goes first, then the finalized list once it is empty.
    EXPECT_EQ(speaker.popLast(true), finalized(3, 4));
    EXPECT_EQ(speaker.popLast(), tentative(5, 6));
    EXPECT_FALSE(speaker.popLastTentative().has_value());
    EXPECT_EQ(speaker.popLast(), finalized(0, 2));
    EXPECT_FALSE(speaker.popLastFinalized().has_value());
}

TEST_F(DiarizerSpeakerTest, PopLastIfRemovesOnlyWhatThePredicateAccepts) {
    speaker.appendFinalized(finalized(0, 2));
    speaker.appendTentative(tentative(5, 6));
    // A rejecting predicate pops nothing, and a throwing one lets the exception through with both
    // lists left as they were.
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return false; }).has_value());
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1U);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1U);
    // The predicate may read the speaker's name and slot.
    speaker.rename("Ana");
    const auto popped =
        speaker.popLastIf([this](const DiarizerSegment& last) { return speaker.name() == "Ana" && last.startFrame == 5; });
    EXPECT_EQ(popped, tentative(5, 6));
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0U);
}

TEST_F(DiarizerSpeakerTest, SnapshotAndRollback) {
    speaker.rename("Ana");
    speaker.appendFinalized(finalized(0, 2));
    const auto snapshot = speaker.takeSnapshot();
    EXPECT_EQ(snapshot.name, "Ana");
    EXPECT_EQ(snapshot.index, 2);

    speaker.rename("Bo");
    speaker.reassign(1);
    speaker.appendTentative(tentative(3, 4));
    // Rolling back with true restores the slot and the finalized list and drops the tentative
    // segment added since, but keeps the current name; with false the name is restored too.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Bo");
    EXPECT_EQ(speaker.index(), 2);
    EXPECT_EQ(speaker.finalizedSegments(), (Segments{finalized(0, 2)}));
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0U);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Ana");

    // A speaker built from a snapshot takes its name, slot and segments but gets an id of its own.
    const DiarizerSpeaker copy(snapshot);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.name(), "Ana");
    EXPECT_EQ(copy.index(), 2);
    EXPECT_EQ(copy.finalizedSegments(), (Segments{finalized(0, 2)}));
}

TEST_F(DiarizerSpeakerTest, ResetAndClearTentativeEmptyTheLists) {
    speaker.appendFinalized(finalized(0, 2));
    speaker.appendTentative(tentative(3, 4));
    // Either flag value empties the tentative list and keeps the finalized one; reset then empties
    // both.
    speaker.clearTentative(true);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0U);
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1U);
    speaker.appendTentative(tentative(3, 4));
    speaker.clearTentative(false);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0U);
    speaker.setTentativeSegments({tentative(5, 6)});
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
}

}  // namespace
}  // namespace tessaro
