/*
 * Checks where UnifiedStreamingWindower places each window as audio arrives. nextWindow(total,
 * isFinal) returns a plan of start sample, end sample, start frame and look-ahead frames, or
 * nothing when too little audio has arrived, and it advances the public consumedSamples and
 * finalFlushEmitted fields. The fixed cases step through the 13/13 geometry with 1280-sample
 * frames. The last test compares every plan and both fields against restated(), a plain version of
 * the same steps, over random streams in four geometries.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using tessaro::UnifiedConfig;
using tessaro::UnifiedStreamingWindower;
using Plan = UnifiedStreamingWindower::WindowPlan;
using unifiedtest::catalogue;

TEST(UnifiedStreamingWindowerTest, FirstWindowsOfTheLargestGeometry) {
    UnifiedStreamingWindower windower(catalogue(13, 13));
    // The first window needs the chunk plus the look-ahead, (13 + 13) × 1280 = 33280 samples, so
    // one sample fewer yields nothing.
    EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    // Repeating the same total yields nothing, because the next window ends 13 × 1280 samples
    // later, at 49920.
    EXPECT_EQ(windower.nextWindow(33280, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(49919, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(49920, false), (Plan{0, 49920, 0, 13}));
    // The final request decodes the 13 frames held back so far, then nothing follows.
    EXPECT_EQ(windower.nextWindow(49920, true), (Plan{0, 49920, 0, 0}));
    EXPECT_TRUE(windower.finalFlushEmitted);
    // After the final flush, every later call yields nothing, even with more audio.
    EXPECT_EQ(windower.nextWindow(49920, true), std::nullopt);
    EXPECT_EQ(windower.nextWindow(99999, false), std::nullopt);
}

TEST(UnifiedStreamingWindowerTest, WindowsSlideOnceTheyAreFull) {
    UnifiedStreamingWindower windower(catalogue(13, 13));
    // After 116480 samples the window ends 16640 samples later, at 133120. It reaches back 122880
    // samples (96 frames, 70 + 13 + 13) to sample 10240, which is frame 8.
    windower.consumedSamples = 116480;
    EXPECT_EQ(windower.nextWindow(133120, false), (Plan{10240, 133120, 8, 13}));
}

TEST(UnifiedStreamingWindowerTest, FinalRequests) {
    UnifiedStreamingWindower fresh(catalogue(13, 13));
    // A final request with no audio at all emits no flush and leaves the stream open.
    EXPECT_EQ(fresh.nextWindow(0, true), std::nullopt);
    EXPECT_FALSE(fresh.finalFlushEmitted);

    // A final end inside a frame: the start is rounded up to the next frame above end - window.
    UnifiedStreamingWindower late(catalogue(13, 13));
    late.consumedSamples = 133120;
    // 140000 − 122880 = 17120 samples, which is 13.375 frames, so the start rises to 14 × 1280 =
    // 17920.
    EXPECT_EQ(late.nextWindow(140000, true), (Plan{17920, 140000, 14, 0}));

    // More than one regular window left: regular windows first, then the short final one.
    UnifiedStreamingWindower walking(catalogue(13, 13));
    // With 60000 samples, regular windows ending at 33280 and 49920 come before the final window
    // ending at 60000.
    EXPECT_EQ(walking.nextWindow(60000, true), (Plan{0, 33280, 0, 13}));
    EXPECT_FALSE(walking.finalFlushEmitted);
    EXPECT_EQ(walking.nextWindow(60000, true), (Plan{0, 49920, 0, 13}));
    EXPECT_EQ(walking.nextWindow(60000, true), (Plan{0, 60000, 0, 0}));
    EXPECT_TRUE(walking.finalFlushEmitted);
}

// The steps as a plain restatement, to compare plans against.
std::optional<Plan> restated(const UnifiedConfig& c, std::int64_t& consumed, bool& flushed, std::int64_t total, bool isFinal) {
    if (flushed) return std::nullopt;
    // The first window also waits for the look-ahead frames; each later window advances by one
    // chunk.
    std::int64_t end = consumed + c.chunkFrames() * c.frameSamples();
    if (consumed == 0) end += c.rightFrames() * c.frameSamples();
    if (total < end) {
        // A final request shortens the window to the audio available. A non-empty stream that is
        // already fully consumed still gets a flush, while a stream of 0 samples gets none.
        if (isFinal && (consumed < total || (total > 0 && total == consumed))) {
            end = total;
        } else {
            return std::nullopt;
        }
    }
    // A plan is final only when its window reaches the end of the audio; otherwise regular windows
    // keep coming even on a final request.
    const bool final = isFinal && end >= total;
    flushed = final;
    std::int64_t start = std::max<std::int64_t>(0, end - c.windowSamples());
    while (start % c.frameSamples() != 0) ++start;
    consumed = end;
    return Plan{start, end, start / c.frameSamples(), final ? 0 : c.rightFrames()};
}

TEST(UnifiedStreamingWindowerTest, PlansMatchARestatementOverRandomStreams) {
    // A fixed seed makes any failing stream reproducible.
    std::mt19937 random(20261213);
    for (const UnifiedConfig& config : unifiedtest::streamingGeometries()) {
        SCOPED_TRACE(config.contextSuffix());
        for (int stream = 0; stream < 40; ++stream) {
            UnifiedStreamingWindower windower(config);
            std::int64_t consumed = 0;
            bool flushed = false;
            std::int64_t total = 0;
            for (int call = 0; call < 200; ++call) {
                total += std::uniform_int_distribution<std::int64_t>(0, 20000)(random);
                // About one call in 31 is final, and after a flush both sides must keep yielding
                // nothing.
                const bool isFinal = std::uniform_int_distribution<int>(0, 30)(random) == 0;
                ASSERT_EQ(windower.nextWindow(total, isFinal), restated(config, consumed, flushed, total, isFinal));
                ASSERT_EQ(windower.consumedSamples, consumed);
                ASSERT_EQ(windower.finalFlushEmitted, flushed);
            }
        }
    }
}

}  // namespace
