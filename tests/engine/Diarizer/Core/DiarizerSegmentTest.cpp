/*
 * Tests diarizer segments: conversion between frame indices and seconds, overlap, merging by
 * absorb, outward-only extension, and equality and ordering.
 */
#include "engine/Diarizer/Core/DiarizerSegment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tessaro {
namespace {

// Finalized segment with 0.08 s frames, so cases vary only slot, frame range and activity.
DiarizerSegment segment(int slot, std::int64_t start, std::int64_t end, float activity = 0.0F) {
    return DiarizerSegment(slot, start, end, true, 0.08F, activity);
}

TEST(DiarizerSegmentTest, TimesFollowTheFrames) {
    const DiarizerSegment s(2, 10, 25, false, 0.5F, 0.7F);
    // Frame 10 at 0.5 s per frame is 5 s and frame 25 is 12.5 s; the 15 frames between them last
    // 7.5 s.
    EXPECT_EQ(s.startTime(), 5.0F);
    EXPECT_EQ(s.endTime(), 12.5F);
    EXPECT_EQ(s.length(), 15);
    EXPECT_EQ(s.duration(), 7.5F);
    EXPECT_EQ(s.speakerLabel(), "Speaker 2");
    EXPECT_FALSE(s.isFinalized);
    // Segments with the same slot and frames still get different ids.
    EXPECT_NE(s.id(), DiarizerSegment(2, 10, 25, false, 0.5F).id());
}

TEST(DiarizerSegmentTest, TimesArePlacedOnTheNearestFrame) {
    const auto s = DiarizerSegment::fromTimes(1, 0.2F, 1.0F, true, 0.08F, 0.5F);
    EXPECT_EQ(s.startFrame, 3);  // 2.5 frames round away from zero
    EXPECT_EQ(s.endFrame, 13);   // 12.5 frames
    EXPECT_EQ(s.activity, 0.5F);
    // NaN, a time needing 1e19 frames of 1 s (past a 64-bit frame count) and a zero frame duration
    // are each refused.
    EXPECT_THROW(DiarizerSegment::fromTimes(1, std::nanf(""), 1.0F, true, 0.08F), std::invalid_argument);
    EXPECT_THROW(DiarizerSegment::fromTimes(1, 0.0F, 1e19F, true, 1.0F), std::invalid_argument);
    EXPECT_THROW(DiarizerSegment::fromTimes(1, 0.0F, 1.0F, true, 0.0F), std::invalid_argument);
}

TEST(DiarizerSegmentTest, TouchingSegmentsOverlap) {
    struct Case {
        std::int64_t start, end, otherStart, otherEnd;
        bool overlaps;
    };
    // Shared end points count as overlap, so 10..20 meets both 20..30 and 0..10, while 21..30 and
    // 0..9 leave a one-frame gap.
    for (const Case& c : {Case{10, 20, 20, 30, true}, Case{10, 20, 21, 30, false}, Case{10, 20, 0, 10, true},
                          Case{10, 20, 12, 15, true}, Case{10, 20, 0, 9, false}}) {
        EXPECT_EQ(segment(0, c.start, c.end).overlaps(segment(0, c.otherStart, c.otherEnd)), c.overlaps)
            << c.otherStart << ".." << c.otherEnd;
    }
}

TEST(DiarizerSegmentTest, AbsorbCoversBothWithTheLengthWeightedActivity) {
    auto s = DiarizerSegment(1, 10, 20, false, 0.08F, 1.0F);
    const auto id = s.id();
    s.absorb(segment(3, 25, 35, 0.0F));
    EXPECT_EQ(s.startFrame, 10);
    EXPECT_EQ(s.endFrame, 35);
    // Activity is weighted by each segment's length: ten frames at 1.0 and ten at 0.0 give 0.5,
    // and the gap from 20 to 25 adds no weight.
    EXPECT_EQ(s.activity, 0.5F);
    // The absorbing segment keeps its own id, slot and finalized flag; the absorbed segment's slot
    // 3 and flag are dropped.
    EXPECT_EQ(s.id(), id);
    EXPECT_EQ(s.speakerIndex, 1);
    EXPECT_FALSE(s.isFinalized);

    auto empty = segment(0, 5, 5, 0.9F);
    empty.absorb(segment(0, 7, 7, 0.3F));
    // Both segments have zero length, so there is no weight and the activity is 0.
    EXPECT_EQ(empty.activity, 0.0F);
    EXPECT_EQ(empty.startFrame, 5);
    EXPECT_EQ(empty.endFrame, 7);
}

TEST(DiarizerSegmentTest, ExtendsOnlyOutwards) {
    auto s = segment(0, 10, 20);
    // Ends inside the current range are ignored; only a later end or an earlier start widens it.
    s.extendEnd(15);
    s.extendStart(12);
    EXPECT_EQ(s, segment(0, 10, 20));
    s.extendEnd(30);
    s.extendStart(4);
    EXPECT_EQ(s, segment(0, 4, 30));
}

TEST(DiarizerSegmentTest, EqualityAndOrderLookAtFramesAndSlotOnly) {
    // Equality ignores activity, frame duration and the finalized flag.
    EXPECT_EQ(segment(1, 5, 9, 0.2F), DiarizerSegment(1, 5, 9, false, 0.5F, 0.9F));
    EXPECT_NE(segment(1, 5, 9), segment(2, 5, 9));
    std::vector<DiarizerSegment> sorted{segment(0, 5, 10), segment(2, 5, 9), segment(1, 5, 9)};
    // All starts are 5, so the order here falls to end frame and then slot.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<DiarizerSegment>{segment(1, 5, 9), segment(2, 5, 9), segment(0, 5, 10)}));
}

}  // namespace
}  // namespace tessaro
