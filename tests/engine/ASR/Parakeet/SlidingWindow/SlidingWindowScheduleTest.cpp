/*
 * Tests SlidingWindowSchedule, which buffers appended samples and hands out windows as {start,
 * centre start, centre end, end, last}. nextWindow gives a window once its right context has
 * arrived, advance moves past it and trims the buffer, and nextFlushWindow decodes what remains
 * without right context. Samples carry their own positions, so every window is checked against
 * what the buffer still holds. Fixed cases cover the default preset, the flush and reset; a random
 * run compares every window with a restatement over positions only; and invalid sizes are refused.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowSchedule.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

using tessaro::SlidingWindowAsrConfig;
using tessaro::SlidingWindowSchedule;
using Window = SlidingWindowSchedule::Window;

namespace {

// Sample i holds i, so a window's samples show where they came from.
std::vector<float> counting(std::int64_t from, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::iota(samples.begin(), samples.end(), static_cast<float>(from));
    return samples;
}

// Takes every window `next` gives, as the recogniser does, checking that each
// window's samples are the ones received at its positions.
template <class Next>
std::vector<Window> take(SlidingWindowSchedule& schedule, Next next) {
    std::vector<Window> windows;
    while (const auto window = next()) {
        // The samples returned must be exactly positions start to end, which would fail had
        // trimming dropped any of them.
        EXPECT_EQ(schedule.samples(*window), counting(window->start, window->end - window->start));
        windows.push_back(*window);
        schedule.advance(*window);
    }
    return windows;
}

// Appends `count` samples, then takes every window that is due.
std::vector<Window> feed(SlidingWindowSchedule& schedule, std::int64_t count) {
    // Values start at schedule.end(), which keeps value and position equal across appends.
    schedule.append(counting(schedule.end(), count));
    return take(schedule, [&] { return schedule.nextWindow(); });
}

std::vector<Window> flush(SlidingWindowSchedule& schedule) {
    return take(schedule, [&] { return schedule.nextFlushWindow(); });
}

TEST(SlidingWindowScheduleTest, ThePresetsWindowsAndTrimming) {
    SlidingWindowSchedule schedule(SlidingWindowAsrConfig::defaultPreset());
    // 207999 samples are one short of the 176000-sample chunk plus 32000 samples of right context.
    EXPECT_TRUE(feed(schedule, 207999).empty());  // under 13 s
    EXPECT_EQ(feed(schedule, 1), (std::vector<Window>{{0, 0, 176000, 208000, false}}));
    EXPECT_TRUE(feed(schedule, 384000 - 208000 - 1).empty());
    EXPECT_EQ(feed(schedule, 1), (std::vector<Window>{{144000, 176000, 352000, 384000, false}}));
    // The buffer keeps samples back to the next centre less a chunk and the left context: 352000 -
    // 176000 - 32000 = 144000, the furthest a flush window may reach.
    EXPECT_EQ(schedule.bufferStart(), 144000);
    EXPECT_EQ(feed(schedule, 176000), (std::vector<Window>{{320000, 352000, 528000, 560000, false}}));
}

TEST(SlidingWindowScheduleTest, TheFlushDecodesTheRestWithoutRightContext) {
    struct Case {
        std::int64_t samples;
        std::vector<Window> windows;
    };
    // With nothing streamed the flush gives nothing. 224000 samples give one due window, and the
    // flush's centre from 176000 to 224000 reaches back to 224000 - 176000 - 32000 = 16000.
    const std::vector<Case> cases{
        {0, {}},
        {80000, {{0, 0, 80000, 80000, true}}},  // 5 s: one last window
        {176000, {{0, 0, 176000, 176000, true}}},
        {192000, {{0, 0, 176000, 176000, false}, {0, 176000, 192000, 192000, true}}},  // 12 s
        {208000 + 16000, {{16000, 176000, 224000, 224000, true}}},  // reaching back a chunk and its left context
    };
    for (const auto& row : cases) {
        SlidingWindowSchedule schedule(SlidingWindowAsrConfig::defaultPreset());
        feed(schedule, row.samples);
        EXPECT_EQ(flush(schedule), row.windows) << row.samples;
        // Once drained, the flush gives no further windows.
        EXPECT_FALSE(schedule.nextFlushWindow().has_value());
    }
}

TEST(SlidingWindowScheduleTest, ResetCountsFromZeroAgain) {
    // Sizes are in samples: a chunk of 100, 20 of left context and 10 of right.
    SlidingWindowSchedule schedule(100, 20, 10);
    feed(schedule, 250);
    schedule.reset();
    EXPECT_EQ(schedule.end(), 0);
    // After reset the first window is due again at 110, the chunk plus the right context.
    EXPECT_EQ(feed(schedule, 110), (std::vector<Window>{{0, 0, 100, 110, false}}));
}

// Algorithms 2 and 3 over positions only: no buffer, so nothing is ever trimmed.
std::vector<Window> restated(std::int64_t chunk, std::int64_t left, std::int64_t right,
                             const std::vector<std::int64_t>& endsAfterEachAppend) {
    std::vector<Window> windows;
    std::int64_t centre = 0;
    for (const std::int64_t end : endsAfterEachAppend) {
        // A window is due once the end reaches its centre plus a chunk plus the right context;
        // several can become due after one append.
        while (end >= centre + chunk + right) {
            windows.push_back({std::max<std::int64_t>(0, centre - left), centre, centre + chunk, centre + chunk + right, false});
            centre += chunk;
        }
    }
    const std::int64_t total = endsAfterEachAppend.empty() ? 0 : endsAfterEachAppend.back();
    while (centre < total) {
        const std::int64_t centreEnd = centre + std::min(total - centre, chunk);
        std::int64_t start = std::max<std::int64_t>(0, centre - left);
        const bool last = centreEnd >= total;
        // Only the last window reaches back a chunk and the left context before its end: with
        // chunk 100, left 20, centre 200 and total 230, the start is min(180, 110) = 110.
        if (last) start = std::min(start, std::max<std::int64_t>(0, centreEnd - chunk - left));
        windows.push_back({start, centre, centreEnd, centreEnd, last});
        centre = centreEnd;
    }
    return windows;
}

TEST(SlidingWindowScheduleTest, RandomConfigurationsAndBuffersFollowTheAlgorithmsAndKeepEverySampleNeeded) {
    // A fixed seed, so a failing run repeats the same way.
    std::mt19937 random(20261213);
    for (int run = 0; run < 300; ++run) {
        const std::int64_t chunk = 1 + random() % 3000;
        const std::int64_t left = random() % 2000;
        const std::int64_t right = random() % 2000;
        const std::int64_t total = random() % 20000;
        SlidingWindowSchedule schedule(chunk, left, right);
        std::vector<Window> windows;
        std::vector<std::int64_t> ends;
        while (schedule.end() < total) {
            // Appends of 1 to 1500 samples, cut down to what remains of total.
            const std::int64_t size = std::min<std::int64_t>(total - schedule.end(), 1 + random() % 1500);
            const auto due = feed(schedule, size);
            windows.insert(windows.end(), due.begin(), due.end());
            ends.push_back(schedule.end());
        }
        const auto flushed = flush(schedule);
        windows.insert(windows.end(), flushed.begin(), flushed.end());
        ASSERT_EQ(windows, restated(chunk, left, right, ends))
            << "chunk " << chunk << " left " << left << " right " << right << " total " << total;
        // What is kept is bounded by a window and a chunk, whatever the length of the stream.
        EXPECT_LE(schedule.end() - schedule.bufferStart(), 2 * chunk + left + right + 1500);
    }
}

TEST(SlidingWindowScheduleTest, WindowsThatCannotBeScheduledAreRefused) {
    // A zero chunk and a negative left context are refused with invalid_argument, and a config
    // with a zero chunk length is refused with SlidingWindowAsrError.
    EXPECT_THROW(SlidingWindowSchedule(0, 0, 0), std::invalid_argument);
    EXPECT_THROW(SlidingWindowSchedule(1, -1, 0), std::invalid_argument);
    SlidingWindowAsrConfig config;
    config.chunkSeconds = 0;
    EXPECT_THROW(SlidingWindowSchedule{config}, tessaro::SlidingWindowAsrError);
}

}  // namespace
