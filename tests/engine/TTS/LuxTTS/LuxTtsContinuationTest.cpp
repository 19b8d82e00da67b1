/*
 * Pins the helpers of LuxTtsContinuation with table-driven cases. They cover the token limit per
 * span, balanced chunking of token ids at boundary tokens, and the pause counts expected from
 * tokens and from text. They also cover the energy windows that find speech runs and inner pauses,
 * fitting a prompt to whole frames, and the crossfaded join. Inputs are literal token ids or
 * synthetic audio from the scripted-model helpers, and results are compared exactly, so a changed
 * rounding or threshold fails a row. The crossfade is checked bit for bit against a float
 * reference written in this file.
 */
#include "engine/TTS/LuxTTS/LuxTtsContinuation.hpp"

#include "tests/support/LuxTtsScriptedModels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace tessaro {
namespace {

namespace LC = LuxTtsContinuation;
namespace lux = testsupport::luxtts;
using Runs = std::vector<LC::Run>;
using LC::TokenIds;

// Token ids of the tests: letters 2 …, space 1, comma 28, full stop 29.
constexpr std::int64_t a = 2, space = 1, comma = 28, stop = 29, dash = 34;
// Pause punctuation ids: a span's expected pause count and whether it ends in a pause are read
// against this set.
const LC::TokenSet pauses = {28, 29, 30, 31, 32, 33, 34};
// Boundary ids are the pause ids plus the space id 1; chunks prefers to cut right after one of
// these.
const LC::TokenSet boundaries = {1, 28, 29, 30, 31, 32, 33, 34};

// count copies of the letter id 2, with no boundary anywhere, so chunks can only balance by
// length.
TokenIds letters(std::int64_t count) { return TokenIds(static_cast<std::size_t>(count), a); }

// Reduces spans to their sizes so the tables can state expected splits as numbers.
std::vector<std::size_t> lengths(const std::vector<TokenIds>& spans) {
    std::vector<std::size_t> made;
    for (const auto& span : spans) made.push_back(span.size());
    return made;
}

// The rows keep the limit between 1 and 102. Prompt tokens at or past 255 leave 1 and 250 leave 5.
// Zero frames, zero tokens, or a speed at or below zero fall back to 102. A speed of 0.5 lowers
// the limit to 46, and 2.0 lifts it back to the cap.
TEST(LuxTtsContinuationTest, MaxSpanTokensKeepsToSlotsSpanLimitAndFrameBudget) {
    struct Row {
        std::int64_t frames, tokens;
        double speed;
        std::int64_t limit;
    };
    const Row rows[] = {
        {200, 40, 1.0, 93},   // min(215, 102, ⌊468 ÷ 5⌋)
        {200, 250, 1.0, 5},   // 255 − 250
        {200, 0, 1.0, 102},   // no budget without prompt tokens
        {200, 255, 1.0, 1},   {200, 300, 1.0, 1}, {0, 40, 1.0, 102},  {200, 40, 0.0, 102},
        {200, 40, -1.0, 102}, {200, 40, 0.5, 46},  {200, 40, 2.0, 102}, {10000, 1, 1.0, 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LC::maxSpanTokens(row.frames, row.tokens, row.speed), row.limit)
            << row.frames << " frames, " << row.tokens << " tokens, speed " << row.speed;
    }
}

// Spans are balanced rather than filled. 250 ids at limit 102 need ⌈250 ÷ 102⌉ = 3 spans, split
// 83, 84, 83 instead of 102, 102, 46. 103 ids give 52 and 51, and an empty input gives no spans.
TEST(LuxTtsContinuationTest, ChunksBalanceSpansAndPreferBoundaries) {
    TokenIds withStop = letters(250);
    // A full stop at index 90 pulls the first cut to just after it, giving 91 ids; the remaining
    // 159 split into 80 and 79.
    withStop[90] = stop;
    struct Row {
        TokenIds ids;
        std::int64_t limit;
        std::vector<std::size_t> spans;
    };
    const Row rows[] = {
        {letters(250), 102, {83, 84, 83}},
        {withStop, 102, {91, 80, 79}},
        {letters(103), 102, {52, 51}},
        {letters(102), 102, {102}},
        {letters(5), 1, {1, 1, 1, 1, 1}},
        {{}, 102, {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(lengths(LC::chunks(row.ids, row.limit, boundaries)), row.spans) << row.ids.size();
    }
}

// Across many sizes, limits and boundary spacings, chunks must never drop, reorder or empty a
// span, never exceed the limit, and always use the fewest spans.
TEST(LuxTtsContinuationTest, ChunksKeepEverySpanWithinTheLimitAndJoinBackToTheInput) {
    for (const std::int64_t n : {1, 2, 7, 8, 9, 50, 103, 204, 205, 250, 1000}) {
        for (const std::int64_t limit : {1, 2, 3, 7, 8, 9, 25, 99, 102}) {
            for (const std::int64_t every : {0, 1, 3, 11}) {
                TokenIds ids(static_cast<std::size_t>(n));
                // every 0 means no spaces. Otherwise each every-th id is a space and the rest are
                // distinct ids a + i, so a misplaced or duplicated token changes the join.
                for (std::int64_t i = 0; i < n; ++i) ids[i] = every > 0 && i % every == every - 1 ? space : a + i;
                const auto spans = LC::chunks(ids, limit, boundaries);
                TokenIds joined;
                for (const auto& span : spans) {
                    EXPECT_GE(span.size(), 1u);
                    EXPECT_LE(static_cast<std::int64_t>(span.size()), limit);
                    joined.insert(joined.end(), span.begin(), span.end());
                }
                EXPECT_EQ(joined, ids) << n << " tokens, limit " << limit << ", boundary every " << every;
                // The span count must be the minimum ⌈n ÷ limit⌉, e.g. 205 ids at limit 102 give
                // 3, so preferring a boundary never costs an extra span.
                EXPECT_EQ(static_cast<std::int64_t>(spans.size()), (n + limit - 1) / limit);
            }
        }
    }
}

TEST(LuxTtsContinuationTest, ChunksRefuseALimitBelowOne) {
    // A limit of zero or below throws invalid_argument instead of producing any split.
    EXPECT_THROW(LC::chunks(letters(10), 0, boundaries), std::invalid_argument);
    EXPECT_THROW(LC::chunks(letters(10), -3, boundaries), std::invalid_argument);
}

// The mark at the very end, after any trailing spaces, is not counted. So {a, comma, a, stop,
// space} counts only the comma, and a span ending in a letter counts all of its marks. A span of
// only punctuation and spaces counts none.
TEST(LuxTtsContinuationTest, ExpectedPausesLeaveOutTheClosingPunctuation) {
    const std::pair<TokenIds, std::int64_t> rows[] = {
        {{a, comma, a, stop}, 1},
        {{a, comma, a, stop, space}, 1},
        {{a, comma, space, a, comma, dash, a}, 3},
        {{stop, space, comma}, 0},
        {{}, 0},
    };
    for (const auto& [span, count] : rows) EXPECT_EQ(LC::expectedPauseCount(span, pauses, boundaries), count);
}

// Positions are fractions of the text's length in characters, taken at each mark's start. In
// "abcd...e(fgh)", 13 long, the ellipsis at 4 gives 4/13 and the brackets at 8 and 12 give 8/13
// and 12/13. Single and double full stops give nothing, a run of four dots counts once, and U+2026
// counts like three dots.
TEST(LuxTtsContinuationTest, TextPausePositionsCountEllipsesBracketsAndQuotesOnce) {
    const std::pair<std::string, std::vector<double>> rows[] = {
        {"abcd...e(fgh)", {4.0 / 13, 8.0 / 13, 12.0 / 13}},
        {"a....b", {1.0 / 6}},
        {"a. b.", {}},
        {"a\u2026b", {1.0 / 3}},
        {"\u00abx\u00bb [y] \"z\"", {0.0, 2.0 / 11, 4.0 / 11, 6.0 / 11, 8.0 / 11, 10.0 / 11}},
        {"e\u0301(", {0.5}},  // the accent is part of its letter
        {"..", {}},
        {"", {}},
    };
    for (const auto& [text, positions] : rows) EXPECT_EQ(LC::textPausePositions(text), positions) << text;
}

// Each fraction goes to the span covering it in proportion to the span token counts. With spans of
// 50 and 50, 0.5 falls at the start of the second span and 0.49 in the first. Fractions of 1.0 or
// more go to the last span and negative ones to the first. All-zero spans take nothing, and no
// spans give an empty result.
TEST(LuxTtsContinuationTest, SpanPauseAllowancesGoToTheSpanHoldingEachPosition) {
    struct Row {
        std::vector<std::int64_t> spans;
        std::vector<double> positions;
        std::vector<std::int64_t> allowances;
    };
    const Row rows[] = {
        {{50, 50}, {0.5}, {0, 1}},
        {{50, 50}, {0.49, 0.0, 0.995}, {2, 1}},
        {{10, 20, 30}, {1.0, 2.0}, {0, 0, 2}},
        {{10, 20}, {-0.5}, {1, 0}},
        {{0, 0}, {0.5}, {0, 0}},
        {{}, {0.5}, {}},
        {{40}, {}, {0}},
    };
    for (const auto& row : rows) EXPECT_EQ(LC::spanPauseAllowances(row.spans, row.positions), row.allowances);
}

// Samples are cut or zero-padded to frames × 256. One frame keeps the first 256 of the 500
// samples, three frames keep all 500 and add 268 zeros, and zero or negative frames leave nothing.
TEST(LuxTtsContinuationTest, FitPromptLengthCutsOrPadsToWholeFrames) {
    const std::pair<std::int64_t, std::size_t> rows[] = {{0, 0}, {-2, 0}, {1, 256}, {3, 768}};
    for (const auto& [frames, size] : rows) {
        std::vector<float> samples(500, 0.5f);
        LC::fitPromptLength(samples, frames);
        ASSERT_EQ(samples.size(), size);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(samples[i], i < 500 ? 0.5f : 0.0f) << i;
    }
}

// Trailing spaces are skipped before the last token is tested, but a span of only spaces, or an
// empty span, never counts as ending in a pause.
TEST(LuxTtsContinuationTest, EndsWithPausePunctuationLooksPastTrailingSpaces) {
    const std::pair<TokenIds, bool> rows[] = {
        {{a, stop}, true}, {{a, comma, space, space}, true}, {{a, dash}, true},   {{a}, false},
        {{stop, a}, false}, {{space, space}, false},         {{}, false},
    };
    for (const auto& [span, ends] : rows) EXPECT_EQ(LC::endsWithPausePunctuation(span, pauses, boundaries), ends);
}

// At 48 kHz windows are 480 samples and runs are half-open ranges of windows, so gap(5) then
// tone(20) gives [5, 25). A tone of 4 windows is too short to count while 5 windows is enough, and
// silence alone gives no runs.
TEST(LuxTtsContinuationTest, SpeechRunsFindTheToneBetweenGaps) {
    struct Row {
        std::vector<float> samples;
        Runs runs;
    };
    const Row rows[] = {
        {lux::joined({lux::gap(5), lux::tone(20), lux::gap(7), lux::tone(13)}), {{5, 25}, {32, 45}}},
        // A click between two stretches of tone is dropped and leaves the pause whole.
        {lux::joined({lux::tone(20), lux::gap(3), lux::click(), lux::gap(3), lux::tone(20)}), {{0, 20}, {30, 50}}},
        {lux::joined({lux::gap(2), lux::tone(4), lux::gap(2)}), {}},
        {lux::joined({lux::tone(5), lux::gap(1)}), {{0, 5}}},
        {std::vector<float>(48000, 0.0f), {}},
        {lux::joined({lux::tone(10), std::vector<float>(479, 0.1f)}), {{0, 10}}},  // partial window ignored
    };
    for (const auto& row : rows) {
        const auto speech = LC::speechRuns(row.samples, 48000);
        EXPECT_EQ(speech.windowSize, 480);
        EXPECT_EQ(speech.runs, row.runs) << row.samples.size();
    }
}

TEST(LuxTtsContinuationTest, SpeechRunsUseOneSampleWindowsBelowOneHundredHertz) {
    // 50 Hz: runs of at least ⌈2.5⌉ = 3 samples.
    const std::vector<float> samples = {1, 1, 1, 0, 1, 1, 0, 0.5f, 0.5f, 0.5f, 0.5f};
    const auto speech = LC::speechRuns(samples, 50);
    EXPECT_EQ(speech.windowSize, 1);
    // The two samples at 4 and 5 fall short of three and are dropped, while 0.5 still counts as
    // speech in the run [7, 11).
    EXPECT_EQ(speech.runs, (Runs{{0, 3}, {7, 11}}));
}

// With no samples, or a rate at or below zero, the window falls back to 1. 479 samples at 48 kHz
// keep the 480-sample window but fill none of it, so every row has no runs.
TEST(LuxTtsContinuationTest, SpeechRunsWithoutUsableInput) {
    const std::vector<float> tone = lux::tone(10);
    struct Row {
        std::vector<float> samples;
        std::int64_t rate, window;
    };
    const Row rows[] = {{{}, 48000, 1}, {tone, 0, 1}, {tone, -48000, 1}, {std::vector<float>(479, 0.5f), 48000, 480}};
    for (const auto& row : rows) {
        const auto speech = LC::speechRuns(row.samples, row.rate);
        EXPECT_TRUE(speech.runs.empty());
        EXPECT_EQ(speech.windowSize, row.window);
    }
}

// With 480-sample windows at 48 kHz, 80 ms is 8 windows. A gap from 20 to 27 is 7 windows and does
// not count; one from 20 to 28 does. The third row has gaps of 8, 8 and 1, giving 2, and silence
// before the first run never counts.
TEST(LuxTtsContinuationTest, InnerPausesAreGapsOfAtLeastEightyMilliseconds) {
    const std::pair<Runs, std::int64_t> rows[] = {
        {{{0, 20}, {27, 40}}, 0},
        {{{0, 20}, {28, 40}}, 1},
        {{{0, 20}, {28, 40}, {48, 60}, {61, 70}}, 2},
        {{{5, 20}}, 0},
        {{}, 0},
    };
    for (const auto& [runs, count] : rows) EXPECT_EQ(LC::innerPauseCount({runs, 480}, 48000), count);
}

// The join written out as the rule states it, in float.
std::vector<float> crossfaded(std::vector<float> output, const std::vector<float>& segment, std::size_t k) {
    // The overlap is the last k samples of output. The rows below keep k at 2 or more and within
    // both lengths, as the weight divides by k − 1.
    const std::size_t start = output.size() - k;
    for (std::size_t i = 0; i < k; ++i) {
        // The weight runs from exactly 0 at the first overlapped sample to exactly 1 at the last;
        // with k = 2 the first sample keeps output's value and the second takes the segment's.
        const float weight = static_cast<float>(i) / static_cast<float>(k - 1);
        // Kept and added are each rounded to float before the sum, so appendWithCrossfade has to
        // do the same float operations in the same order to match bit for bit.
        const float kept = (1.0f - weight) * output[start + i];
        const float added = weight * segment[i];
        output[start + i] = kept + added;
    }
    output.insert(output.end(), segment.begin() + static_cast<std::ptrdiff_t>(k), segment.end());
    return output;
}

bool sameBits(const std::vector<float>& x, const std::vector<float>& y) {
    // Compares raw bytes, so results must match exactly, signed zeros included, which is stricter
    // than float ==.
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

TEST(LuxTtsContinuationTest, AppendWithCrossfadeBlendsBitForBit) {
    std::vector<float> output(2000), segment(1700);
    for (std::size_t i = 0; i < output.size(); ++i) output[i] = std::sin(0.37f * static_cast<float>(i)) * 0.8f;
    for (std::size_t i = 0; i < segment.size(); ++i) segment[i] = std::cos(0.11f * static_cast<float>(i)) * 0.6f;
    // A crossfade longer than the segment is cut to the segment's 1700 samples, so 5000 gives k =
    // 1700 and a joined length of 2000 + 1700 − 1700.
    const std::pair<std::int64_t, std::size_t> rows[] = {{1440, 1440}, {5000, 1700}, {2, 2}};
    for (const auto& [crossfade, k] : rows) {
        std::vector<float> joined = output;
        LC::appendWithCrossfade(segment, joined, crossfade);
        EXPECT_TRUE(sameBits(joined, crossfaded(output, segment, k))) << crossfade;
        EXPECT_EQ(joined.size(), output.size() + segment.size() - k);
    }
}

TEST(LuxTtsContinuationTest, AppendWithCrossfadeEdgeCases) {
    std::vector<float> output = {0.25f, 0.5f};
    LC::appendWithCrossfade(std::vector<float>{1.0f, 2.0f}, output, 1);
    EXPECT_EQ(output, (std::vector<float>{0.25f, 0.75f, 2.0f}));  // the overlap is the mean

    // An empty output takes the segment whole even with a 1440-sample crossfade.
    std::vector<float> empty;
    LC::appendWithCrossfade(std::vector<float>{1.0f, 2.0f, 3.0f}, empty, 1440);
    EXPECT_EQ(empty, (std::vector<float>{1.0f, 2.0f, 3.0f}));

    // An empty segment leaves the three samples untouched.
    LC::appendWithCrossfade(std::vector<float>{}, output, 1440);
    EXPECT_EQ(output.size(), 3u);

    // A crossfade of 0 appends without blending.
    LC::appendWithCrossfade(std::vector<float>{9.0f}, output, 0);
    EXPECT_EQ(output, (std::vector<float>{0.25f, 0.75f, 2.0f, 9.0f}));
}

}  // namespace
}  // namespace tessaro
