/*
 * Checks the CTC keyword dynamic program. fillDPTable builds tables with one row per frame
 * boundary (frames + 1) and one column per keyword prefix (length + 1), each entry the best
 * log-probability of emitting that prefix by that row, with a start frame in backtrack and a row
 * in lastMatch. ctcWordSpotMultiple reads the full-keyword column, picks peaks against a threshold
 * and reports each as a Detection of score, start frame and exclusive end, the score divided by
 * the number of non-wildcard tokens; its merge flag joins touching spans. Hand-worked cases pin
 * each rule, and a randomized test compares every table entry with a brute-force walk over CTC
 * alignments.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

namespace dp = tessaro::CtcDPAlgorithm;
using dp::Detection;
using tessaro::CtcFrames;

// Unreachable entries hold this exact sentinel, so tests compare with EXPECT_EQ and no tolerance.
constexpr float U = dp::unreachable;
// A threshold of -inf lets every pick through, exposing what is chosen before the threshold
// applies.
constexpr float ninf = -std::numeric_limits<float>::infinity();

// The column of the full keyword.
std::vector<float> endColumn(const dp::DPTables& tables) {
    std::vector<float> column;
    // Column columns() - 1 is the full keyword; row i is the score after the first i frames.
    for (int i = 0; i < tables.dp.rows(); ++i) column.push_back(tables.dp(i, tables.dp.columns() - 1));
    return column;
}

TEST(CtcDPAlgorithmTest, WorkedCase) {
    const CtcFrames frames{{-0.1f, -3, -2.5f}, {-2, -2, -0.2f}, {-3, -0.1f, -2}};
    // Classes 0 and 1, blank 2, keyword {0}.
    const dp::DPTables tables = dp::fillDPTable(frames, {0}, 2);
    const std::vector<float> column = endColumn(tables);
    ASSERT_EQ(column.size(), 4u);
    EXPECT_EQ(column[0], U);
    // Token 0 in frame 0 costs -0.1.
    EXPECT_FLOAT_EQ(column[1], -0.1f);
    // Then a blank in frame 1: -0.1 + -0.2 = -0.3.
    EXPECT_FLOAT_EQ(column[2], -0.3f);
    // Another blank gives -0.3 + -2 = -2.3, better than starting at frame 2 (-3) or at frame 1 (-2
    // + -2 = -4).
    EXPECT_FLOAT_EQ(column[3], -2.3f);
    for (int i = 1; i <= 3; ++i) {
        // Each of these best paths starts at frame 0, and lastMatch holds row 1 for all of them.
        EXPECT_EQ(tables.backtrack(i, 1), 0) << i;
        EXPECT_EQ(tables.lastMatch(i, 1), 1) << i;
    }
    // Rows 1 to 3 fall from -0.1, so the detection ends at row 1; one token means the score is not
    // scaled.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0}, -15, true, 2), (std::vector<Detection>{{-0.1f, 0, 1}}));
}

TEST(CtcDPAlgorithmTest, RepeatedTokenNeedsABlankFrameBetween) {
    // Classes 0..5, blank 6; class 5 certain, then the blank, then 5 again.
    const auto frame = [](int best) {
        std::vector<float> row(7, -8.0f);
        row[static_cast<std::size_t>(best)] = 0.0f;
        return row;
    };
    const CtcFrames two{frame(5), frame(5)};
    // Two frames of class 5 cannot spell 5, 5, because CTC collapses them into one token.
    EXPECT_EQ(endColumn(dp::fillDPTable(two, {5, 5}, 6))[2], U);
    EXPECT_TRUE(dp::ctcWordSpotMultiple(two, {5, 5}, -15, true, 6).empty());
    // The best end row is picked even when unreachable; only the threshold keeps it out.
    EXPECT_EQ(dp::ctcWordSpotMultiple(two, {5, 5}, ninf, true, 6), (std::vector<Detection>{{U / 2, 0, 0}}));

    const CtcFrames three{frame(5), frame(6), frame(5)};
    EXPECT_EQ(endColumn(dp::fillDPTable(three, {5, 5}, 6))[3], 0.0f);
    // 5, blank, 5 costs 0 and spans all three frames.
    EXPECT_EQ(dp::ctcWordSpotMultiple(three, {5, 5}, -15, true, 6), (std::vector<Detection>{{0, 0, 3}}));
}

TEST(CtcDPAlgorithmTest, WildcardConsumesAFrameForFreeAndMayBeSkippedInto) {
    // Classes 0..9, blank 10.
    std::vector<float> base(11, -4.0f);
    CtcFrames frames{base, base, base};
    frames[0][7] = -1.0f;
    frames[2][9] = -2.0f;
    const std::vector<int> keyword{7, -1, 9};
    EXPECT_EQ(dp::nonWildcardCount(keyword), 2);
    const std::vector<float> column = endColumn(dp::fillDPTable(frames, keyword, 10));
    EXPECT_EQ(column[2], U);  // the wildcard needs a frame of its own
    // -1 for class 7, 0 for the wildcard frame, -2 for class 9.
    EXPECT_FLOAT_EQ(column[3], -3.0f);
    // -3 divided by nonWildcardCount 2, not by the three symbols, gives -1.5.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, keyword, -15, true, 10), (std::vector<Detection>{{-1.5f, 0, 3}}));
}

TEST(CtcDPAlgorithmTest, TokensBeyondTheRowAreUnreachable) {
    // The second row has two classes where the others have three.
    const CtcFrames frames{{-1, -1, -1}, {-1, -1}, {-1, -1, -1}};
    for (int token : {-2, 3, 100}) {
        // Negative or out-of-row token ids make every row unreachable, row 0 included.
        const std::vector<float> column = endColumn(dp::fillDPTable(frames, {token}, 2));
        for (float value : column) EXPECT_EQ(value, U) << token;
    }
    // Rows are read one by one: class 2 exists only in the second frame.
    const CtcFrames ragged{{-1, -1}, {-1, -1, -0.5f}};
    // Row 1 is unreachable because frame 0 lacks class 2; starting at frame 1 gives -0.5.
    EXPECT_EQ(endColumn(dp::fillDPTable(ragged, {2}, 0)), (std::vector<float>{U, U, -0.5f}));
}

TEST(CtcDPAlgorithmTest, BlankOutsideTheRowIsFree) {
    const CtcFrames frames{{-0.5f, -3}, {-3, -3}, {-3, -3}};
    // Blank id 2 lies outside these two-class rows, so every blank frame costs 0.
    const std::vector<float> free = endColumn(dp::fillDPTable(frames, {0}, 2));
    EXPECT_FLOAT_EQ(free[3], -0.5f);  // token, then two free blanks
    // Blank id 1 now costs -3 a frame: -0.5 - 3 - 3 = -6.5 loses to starting late at -3.
    const std::vector<float> costly = endColumn(dp::fillDPTable(frames, {0}, 1));
    EXPECT_FLOAT_EQ(costly[3], -3.0f);  // starting at the last frame beats paying two blanks
}

TEST(CtcDPAlgorithmTest, EmptyKeywordAndEmptyMatrixTables) {
    const CtcFrames frames{{-1, -2}, {-2, -1}};
    // No keyword: one column of zeros, one row per frame boundary.
    const dp::DPTables noKeyword = dp::fillDPTable(frames, {}, 1);
    ASSERT_EQ(noKeyword.dp.rows(), 3);
    ASSERT_EQ(noKeyword.dp.columns(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(noKeyword.dp(i, 0), 0.0f);
        EXPECT_EQ(noKeyword.backtrack(i, 0), 0);
        EXPECT_EQ(noKeyword.lastMatch(i, 0), 0);
    }
    // No frames: only row 0, where the empty prefix costs 0 and each longer prefix is unreachable.
    const dp::DPTables noFrames = dp::fillDPTable({}, {0, 1}, 2);
    ASSERT_EQ(noFrames.dp.rows(), 1);
    ASSERT_EQ(noFrames.dp.columns(), 3);
    EXPECT_EQ(noFrames.dp(0, 0), 0.0f);
    EXPECT_EQ(noFrames.dp(0, 1), U);
    EXPECT_EQ(noFrames.dp(0, 2), U);
    // Spotting finds nothing for an empty keyword, an empty matrix or too few frames, even at
    // -inf.
    EXPECT_TRUE(dp::ctcWordSpotMultiple(frames, {}, ninf, true, 1).empty());
    EXPECT_TRUE(dp::ctcWordSpotMultiple({}, {0}, ninf, true, 1).empty());
    EXPECT_TRUE(dp::ctcWordSpotMultiple(frames, {0, 1, 0}, ninf, true, 1).empty());  // fewer frames than tokens
}

// Class 0 is the keyword, 1 the blank; H is a sure hit, B a likely blank.
const std::vector<float> H{0, -10};
// B costs -1 a blank frame, so the score falls by one per frame after a hit.
const std::vector<float> B{-10, -1};

TEST(CtcDPAlgorithmTest, PeaksAreLocalMaximaAboveTheThreshold) {
    const CtcFrames frames{B, H, B, B, H, B};
    const std::vector<float> column = endColumn(dp::fillDPTable(frames, {0}, 1));
    // Row 1 holds a B start (-10); a fresh start at each H gives 0, and each B frame after it
    // costs 1.
    EXPECT_EQ(column, (std::vector<float>{U, -10, 0, -1, -2, 0, -1}));
    const std::vector<Detection> both{{0, 1, 2}, {0, 4, 5}};
    // Rows 2 and 5 are local maxima, so H at frames 1 and 4 each give a one-frame span.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0}, -15, false, 1), both);
    // Spans 1–2 and 4–5 do not touch, so merging leaves them apart.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0}, -15, true, 1), both);
    // 0.5 is above the best score 0, so nothing passes.
    EXPECT_TRUE(dp::ctcWordSpotMultiple(frames, {0}, 0.5f, true, 1).empty());
}

TEST(CtcDPAlgorithmTest, OnlyTheLastRowOfAnEqualRunIsAPeak) {
    const std::vector<float> freeBlank{-10, 0};
    // After the hit the blank is free, so rows 2 to 4 tie at 0.
    const CtcFrames frames{B, H, freeBlank, freeBlank};
    EXPECT_EQ(endColumn(dp::fillDPTable(frames, {0}, 1)), (std::vector<float>{U, -10, 0, 0, 0}));
    // The tie gives one detection, and its end is 2, where the token last matched, not a later
    // blank row.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0}, -15, false, 1), (std::vector<Detection>{{0, 1, 2}}));
}

TEST(CtcDPAlgorithmTest, RisingScoreHasItsPeakAtTheLastRow) {
    const CtcFrames frames{{-3, -10}, {-2, -10}, {-1, -10}};
    // Starting afresh at each frame beats carrying the -10 blank, so each row holds the newest
    // frame's token score.
    EXPECT_EQ(endColumn(dp::fillDPTable(frames, {0}, 1)), (std::vector<float>{U, -3, -2, -1}));
    // The score rises to the end, so the last row, which has no right neighbour, is the peak.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0}, -15, true, 1), (std::vector<Detection>{{-1, 2, 3}}));
}

TEST(CtcDPAlgorithmTest, FallsBackToTheBestRowWhenNoPeakQualifies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN row hides the only maximum's right neighbour.
    const CtcFrames frames{{-1, -5}, {nan, nan}};
    // Row 2 is NaN, so row 1 (-1) is taken as the best row and passes -15.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0}, -15, true, 1), (std::vector<Detection>{{-1, 0, 1}}));
    // The fallback still has to clear the threshold.
    EXPECT_TRUE(dp::ctcWordSpotMultiple(frames, {0}, -0.5f, true, 1).empty());
    // Nothing beats the starting value: row 0 is the pick.
    const CtcFrames allNan{{nan, nan}, {nan, nan}};
    EXPECT_TRUE(dp::ctcWordSpotMultiple(allNan, {0}, -15, true, 1).empty());
    // Rows 1 and 2 are NaN, so row 0 with the sentinel stays the pick and only -inf lets it
    // through.
    EXPECT_EQ(dp::ctcWordSpotMultiple(allNan, {0}, ninf, true, 1), (std::vector<Detection>{{U, 0, 0}}));
}

TEST(CtcDPAlgorithmTest, MergesTouchingSpansKeepingTheBetterStart) {
    // Keyword [0, 1], blank 2: once at frames 0-1, again at frames 2-3.
    const std::vector<float> zero{0, -10, -10};
    const std::vector<float> one{-10, 0, -10};
    // Keyword 0, 1 appears once with a -1 first token (-1 / 2 = -0.5) and once perfectly.
    const CtcFrames frames{{-1, -10, -10}, one, zero, one};
    // Unmerged, the spans 0–2 and 2–4 share frame boundary 2.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0, 1}, -15, false, 2),
              (std::vector<Detection>{{-0.5f, 0, 2}, {0, 2, 4}}));
    // Merged into one span: the second occurrence scores better, so its score and start 2 are
    // kept.
    EXPECT_EQ(dp::ctcWordSpotMultiple(frames, {0, 1}, -15, true, 2), (std::vector<Detection>{{0, 2, 4}}));

    const CtcFrames betterFirst{zero, one, {-1, -10, -10}, one};
    // Now the first occurrence is better: its score 0 and start 0 are kept, and the span runs to
    // the later end 4.
    EXPECT_EQ(dp::ctcWordSpotMultiple(betterFirst, {0, 1}, -15, true, 2), (std::vector<Detection>{{0, 0, 4}}));
}

// Best score over every alignment that starts its first keyword symbol at some
// frame and has emitted the first `emitted` symbols by row `row`.
float bruteForce(const CtcFrames& frames, const std::vector<int>& keyword, int blankId, int row, int emitted) {
    // Expands the keyword into CTC states blank, k1, blank, k2, …, blank and walks every path,
    // where each frame stays, steps one state or jumps two onto a token state; the best sum found
    // is returned, or U if no path qualifies.
    std::vector<int> sequence{-2};  // -2: blank, -1: wildcard
    for (int token : keyword) {
        sequence.push_back(token);
        sequence.push_back(-2);
    }
    // A wildcard or an out-of-row blank costs 0; a token missing from its row turns reachable
    // false for the rest of the path.
    const auto emission = [&](int frame, int state, bool& reachable) {
        const int symbol = sequence[static_cast<std::size_t>(state)];
        const auto& values = frames[static_cast<std::size_t>(frame)];
        const int length = static_cast<int>(values.size());
        if (symbol == -1) return 0.0f;
        if (symbol == -2) return blankId >= 0 && blankId < length ? values[static_cast<std::size_t>(blankId)] : 0.0f;
        if (symbol < 0 || symbol >= length) reachable = false;
        return reachable ? values[static_cast<std::size_t>(symbol)] : 0.0f;
    };
    // Only token states from 3 on can be entered by skipping the blank before them, and only when
    // the previous symbol differs, so equal tokens or two wildcards need a blank between them.
    const auto canSkip = [&](int state) {
        if (state < 2 || state % 2 == 0) return false;
        const int here = sequence[static_cast<std::size_t>(state)];
        const int before = sequence[static_cast<std::size_t>(state - 2)];
        return here == -1 ? before != -1 : before == -1 || before != here;
    };
    float best = U;
    std::function<void(int, int, float, bool)> walk = [&](int frame, int state, float sum, bool reachable) {
        if (frame == row) {
            // State 2·emitted − 1 is still holding the emitted-th symbol; 2·emitted is the blank
            // after it.
            if (reachable && (state == 2 * emitted - 1 || state == 2 * emitted)) best = std::max(best, sum);
            return;
        }
        for (int next : {state, state + 1, state + 2}) {
            if (next >= static_cast<int>(sequence.size()) || (next == state + 2 && !canSkip(next))) continue;
            bool stillReachable = reachable;
            const float value = emission(frame, next, stillReachable);
            walk(frame + 1, next, sum + value, stillReachable);
        }
    };
    // The first symbol may start at any frame before row, and earlier frames cost nothing.
    for (int start = 0; start < row; ++start) {
        bool reachable = true;
        const float first = emission(start, 1, reachable);
        walk(start + 1, 1, 0.0f + first, reachable);
    }
    return best;
}

TEST(CtcDPAlgorithmTest, EveryEntryIsTheBestAlignmentOnRandomMatrices) {
    // A fixed seed makes a failure reproducible by its trial number.
    std::mt19937 random(20261212);
    std::uniform_real_distribution<float> logProb(-6.0f, 0.0f);
    for (int trial = 0; trial < 400; ++trial) {
        const int frameCount = std::uniform_int_distribution<int>(1, 6)(random);
        const int classes = std::uniform_int_distribution<int>(2, 4)(random);
        const int keywordLength = std::uniform_int_distribution<int>(1, 3)(random);
        // The blank is usually the class after the tokens, sometimes outside every row.
        const int blankId = trial % 5 == 0 ? classes : classes - 1;
        CtcFrames frames(static_cast<std::size_t>(frameCount));
        for (auto& frame : frames) {
            // Some rows are one class short.
            frame.resize(static_cast<std::size_t>(classes - (trial % 7 == 0 && random() % 2 == 0 ? 1 : 0)));
            for (float& value : frame) value = logProb(random);
        }
        // Few token values, so repeats are common; -1 is the wildcard.
        std::vector<int> keyword;
        for (int k = 0; k < keywordLength; ++k) keyword.push_back(std::uniform_int_distribution<int>(-1, 1)(random));

        // The class-major copy that many-keyword searches use finds the same.
        const dp::ClassMajorMatrix byClass(frames);
        dp::Workspace workspace;
        for (bool merge : {false, true}) {
            EXPECT_EQ(dp::ctcWordSpotMultiple(byClass, keyword, -8.0f, merge, blankId, workspace),
                      dp::ctcWordSpotMultiple(frames, keyword, -8.0f, merge, blankId))
                << "trial " << trial;
        }

        const dp::DPTables tables = dp::fillDPTable(frames, keyword, blankId);
        for (int row = 0; row <= frameCount; ++row) {
            // The empty prefix costs 0 in every row.
            EXPECT_EQ(tables.dp(row, 0), 0.0f);
            for (int l = 1; l <= keywordLength; ++l) {
                const float expected = bruteForce(frames, keyword, blankId, row, l);
                // Unreachable must be the exact sentinel; reachable scores may differ by summation
                // order, hence the 1e-4 tolerance.
                if (expected == U) {
                    EXPECT_EQ(tables.dp(row, l), U) << "trial " << trial << " row " << row << " l " << l;
                } else {
                    EXPECT_NEAR(tables.dp(row, l), expected, 1e-4f) << "trial " << trial << " row " << row << " l " << l;
                }
            }
        }
    }
}

}  // namespace
