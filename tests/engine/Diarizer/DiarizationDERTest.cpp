/*
 * Tests DiarizationDER::compute, which scores hypothesis speaker segments against reference ones
 * on a frame grid of a given step and collar. It returns miss, false alarm, confusion, total
 * reference speech, the error rate and a hypothesis-to-reference label mapping. The cases cover
 * relabelled speakers, collars, empty sides, how times are rounded to frames, and refused
 * arguments.
 */
#include "engine/Diarizer/DiarizationDER.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace tessaro;

namespace {

constexpr double tolerance = 1e-9;

// A speaks from 0 to 10. B matches A exactly and C adds 2 s after the reference ends, so the only
// error is false alarm.
const std::vector<DERSpeakerSegment> referenceA{{"A", 0, 10}};
const std::vector<DERSpeakerSegment> hypothesisBC{{"B", 0, 10}, {"C", 10, 12}};

}  // namespace

TEST(DiarizationDERTest, RelabelledHypothesisScoresZero) {
    const std::vector<DERSpeakerSegment> ref{{"alice", 0, 4}, {"bob", 3, 7}, {"alice", 8, 9}};
    const std::vector<DERSpeakerSegment> hyp{{"x", 0, 4}, {"y", 3, 7}, {"x", 8, 9}};
    const auto result = DiarizationDER::compute(ref, hyp, 0.01, 0);
    // The labels differ, but mapping x to alice and y to bob lines them up. Speech overlapping
    // from 3 to 4 counts once: 0-7 plus 8-9 gives 9.
    EXPECT_EQ(result.der, 0);
    EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"x", "alice"}, {"y", "bob"}}));
    EXPECT_NEAR(result.totalRefSpeech, 9, tolerance);
}

TEST(DiarizationDERTest, FalseAlarmWithoutCollar) {
    const auto result = DiarizationDER::compute(referenceA, hypothesisBC, 0.01, 0);
    EXPECT_NEAR(result.miss, 0, tolerance);
    EXPECT_NEAR(result.confusion, 0, tolerance);
    EXPECT_NEAR(result.falseAlarm, 2, tolerance);
    EXPECT_NEAR(result.totalRefSpeech, 10, tolerance);
    // 2 s of false alarm over 10 s of reference speech gives 0.2.
    EXPECT_NEAR(result.der, 0.2, tolerance);
    EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"B", "A"}}));
}

TEST(DiarizationDERTest, CollarLeavesBoundaryFramesUnscored) {
    // The numbers fit 0.25 s left unscored on each side of each reference boundary: 10 - 0.25 -
    // 0.25 = 9.5 of reference speech, and C's 2 s minus 0.25 = 1.75 of false alarm.
    const auto result = DiarizationDER::compute(referenceA, hypothesisBC, 0.01, 0.5);
    EXPECT_NEAR(result.falseAlarm, 1.75, tolerance);
    EXPECT_NEAR(result.totalRefSpeech, 9.5, tolerance);
    EXPECT_NEAR(result.der, 1.75 / 9.5, tolerance);
    EXPECT_NEAR(result.der, 0.1842, 1e-4);
}

TEST(DiarizationDERTest, EmptySides) {
    // With no hypothesis, all 10 s are missed and the rate is 1.
    const auto noHypothesis = DiarizationDER::compute(referenceA, {}, 0.01, 0);
    EXPECT_NEAR(noHypothesis.miss, 10, tolerance);
    EXPECT_EQ(noHypothesis.der, 1);
    EXPECT_TRUE(noHypothesis.mapping.empty());

    // With no reference speech the rate is reported as 0, even with 12 s of false alarm.
    const auto noReference = DiarizationDER::compute({}, hypothesisBC, 0.01, 0);
    EXPECT_EQ(noReference.totalRefSpeech, 0);
    EXPECT_EQ(noReference.der, 0);
    EXPECT_NEAR(noReference.falseAlarm, 12, tolerance);

    const auto nothing = DiarizationDER::compute({}, {}, 0.01, 0.5);
    EXPECT_EQ(nothing.der, 0);
    EXPECT_EQ(nothing.totalRefSpeech, 0);
    EXPECT_TRUE(nothing.mapping.empty());
}

TEST(DiarizationDERTest, EmptySegmentAddsALabelButNoFrames) {
    // The zero-length segment Z covers no frame and is left out of the mapping.
    const std::vector<DERSpeakerSegment> hyp{{"Z", 3, 3}, {"B", 0, 10}};
    const auto result = DiarizationDER::compute(referenceA, hyp, 0.01, 0);
    EXPECT_EQ(result.der, 0);
    EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"B", "A"}}));
}

TEST(DiarizationDERTest, TimesGoToTheNearestFrameWithHalvesDown) {
    // Frames 0..3 with step 1: [2.5, 2.6) covers frame 2 only.
    const auto result = DiarizationDER::compute({{"A", 2.5, 2.6}}, {}, 1, 0);
    // Each counted frame adds one step of time, so the single frame gives 1 s, all of it missed.
    EXPECT_EQ(result.totalRefSpeech, 1);
    EXPECT_EQ(result.miss, 1);
}

TEST(DiarizationDERTest, BinaryExactStepsPlaceBoundariesExactly) {
    // 0.015625 is 2^-6, so whole and half multiples of it are exact doubles, and a half really
    // lies on the halfway point.
    constexpr double step = 0.015625;
    struct Case {
        double start, end;
        double frames;
    };
    // Whole frames, half frames (rounding down) and a hair past a half.
    const Case cases[] = {
        {64 * step, 128 * step, 64},
        {64.5 * step, 128.5 * step, 64},
        {64.5 * step + 1e-9, 128 * step, 63},
        {63.5 * step - 1e-9, 128.5 * step + 1e-9, 66},
    };
    // Traced: 64.5 and 128.5 round down to frames 64 and 128, giving 64 frames. A start just past
    // 64.5 goes up to 65, giving 63 frames. 63.5 minus a hair and 128.5 plus a hair give frames 63
    // to 129, which is 66 frames.
    for (const auto& test : cases) {
        const auto result = DiarizationDER::compute({{"A", test.start, test.end}}, {}, step, 0);
        EXPECT_EQ(result.totalRefSpeech, test.frames * step) << test.start << " " << test.end;
    }
}

TEST(DiarizationDERTest, DecimalStepsNearBoundariesStayWithinOneFrame) {
    constexpr double step = 0.01;
    // 0.01 has no exact binary form, so near boundaries a 2 s segment is only expected within one
    // frame of 2.0.
    for (int frame = 100; frame < 140; ++frame) {
        for (const double shift : {-1e-12, 0.0, 1e-12, 0.005, -0.005}) {
            const double start = frame * step + shift;
            const double end = start + 2.0;
            const auto result = DiarizationDER::compute({{"A", start, end}}, {}, step, 0);
            EXPECT_NEAR(result.totalRefSpeech, 2.0, step + tolerance) << start;
        }
    }
}

TEST(DiarizationDERTest, BadInputIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<DERSpeakerSegment> ref;
        double frameStep;
        double collar;
    };
    // Refused: a step that is zero, negative, NaN or infinite; a negative or NaN collar; a NaN
    // start; an infinite end; and an end of 1e9 s at a step of 0.01.
    const Case cases[] = {
        {referenceA, 0, 0},      {referenceA, -0.01, 0},     {referenceA, nan, 0},
        {referenceA, inf, 0},    {referenceA, 0.01, -0.1},   {referenceA, 0.01, nan},
        {{{"A", nan, 1}}, 0.01, 0}, {{{"A", 0, inf}}, 0.01, 0}, {{{"A", 0, 1e9}}, 0.01, 0},
    };
    for (const auto& test : cases) {
        EXPECT_THROW(DiarizationDER::compute(test.ref, {}, test.frameStep, test.collar), std::invalid_argument)
            << test.frameStep << " " << test.collar;
    }
}
