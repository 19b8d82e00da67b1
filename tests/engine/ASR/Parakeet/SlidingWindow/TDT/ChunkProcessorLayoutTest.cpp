#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/TestRecording.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using chunktest::FailingSampleSource;
using chunktest::makeProcessor;
using chunktest::TestRecording;
using Decision = ChunkProcessor::ChunkStartDecision;

constexpr std::int64_t chunk = 239360;
constexpr std::int64_t stride = 207360;
constexpr std::int64_t frame = 1280;

TEST(ChunkProcessorLayoutTest, WindowGeometry) {
    const ChunkProcessor processor = makeProcessor(TestRecording(10).inMemory(), 2.0, 3);
    struct Case {
        bool mel;
        std::optional<AsrModelVersion> version;
        std::int64_t chunkSamples, strideSamples, melContext, warmup;
    };
    const Case cases[] = {
        {false, AsrModelVersion::v3, 239360, 207360, 0, 3 * frame},
        {false, AsrModelVersion::ultra, 239360, 207360, 0, 3 * frame},
        {false, AsrModelVersion::v2, 239360, 207360, 0, 0},
        {false, std::nullopt, 239360, 207360, 0, 0},
        {true, AsrModelVersion::v3, 238080, 206080, 1280, 0},
        {true, AsrModelVersion::tdtJa, 238080, 206080, 1280, 0},
    };
    for (const Case& c : cases) {
        const auto layout = processor.chunkLayout(c.mel, c.version);
        EXPECT_EQ(layout.chunkSamples, c.chunkSamples);
        EXPECT_EQ(layout.strideSamples, c.strideSamples);
        EXPECT_EQ(layout.melContextSamples, c.melContext);
        EXPECT_EQ(layout.warmupPrefixSamples, c.warmup);
    }
}

TEST(ChunkProcessorLayoutTest, OverlapSetsTheStride) {
    const auto source = TestRecording(10).inMemory();
    EXPECT_EQ(makeProcessor(source, 0.0).chunkLayout(false, std::nullopt).strideSamples, chunk);
    // At most half a window, rounded down to a frame: 119,040.
    EXPECT_EQ(makeProcessor(source, 100.0).chunkLayout(false, std::nullopt).strideSamples, chunk - 119040);
    EXPECT_EQ(makeProcessor(source, 1e300).chunkLayout(false, std::nullopt).strideSamples, chunk - 119040);
    EXPECT_EQ(makeProcessor(source, 0.5).chunkLayout(false, std::nullopt).strideSamples, chunk - 7680);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -0.5}) {
        EXPECT_THROW(makeProcessor(source, bad), std::invalid_argument);
    }
}

TEST(ChunkProcessorLayoutTest, RegularStartsAreMultiplesOfTheStride) {
    const ChunkProcessor processor = makeProcessor(TestRecording(500000).inMemory());
    EXPECT_EQ(processor.regularChunkStarts(stride),
              (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}}));
    EXPECT_EQ(makeProcessor(TestRecording(207360).inMemory()).regularChunkStarts(stride),
              (std::vector<Decision>{{0, false}}));
}

TEST(ChunkProcessorLayoutTest, SteadySoundFallsBackToTheNominalFrame) {
    const ChunkProcessor processor = makeProcessor(TestRecording(700000).steady(0.1f).inMemory());
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, stride, true),
              (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}, {622080, false}}));
    // The fallback keeps six frames of overlap with the previous window ...
    EXPECT_EQ(processor.silenceAlignedChunkStarts(20480, 25600, false)[1], (Decision{12800, false}));
    // ... and starts at least one frame after it.
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, 640, false)[1], (Decision{1280, false}));
    // A nominal start between frames is rounded down to a frame.
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, 207000, false)[1], (Decision{206080, false}));
}

TEST(ChunkProcessorLayoutTest, DigitalSilenceNearTheNominalStartWins) {
    // The first candidate whose 2560-sample window is all zeros: frame 142.
    TestRecording recording = TestRecording(600000).noise(0.1f).silence(180480, 190000);
    const auto starts = makeProcessor(recording.inMemory()).silenceAlignedChunkStarts(chunk, stride, false);
    EXPECT_EQ(starts[1], (Decision{142 * frame, false}));
    // The next nominal start is still 2 x 207,360 (not 20 frames earlier),
    // here limited by the overlap the moved window needs.
    EXPECT_EQ(starts[2], (Decision{142 * frame + chunk - 7680, false}));

    // Two equally quiet candidates: the earlier is chosen.
    recording = TestRecording(600000).noise(0.1f).silence(171520, 174080).silence(197120, 199680);
    EXPECT_EQ(makeProcessor(recording.inMemory()).silenceAlignedChunkStarts(chunk, stride, false)[1],
              (Decision{135 * frame, false}));

    // Silence past the latest start that keeps six frames of overlap is not reached.
    recording = TestRecording(600000).noise(0.1f).silence(183 * frame - 1280, 183 * frame + 1280);
    EXPECT_EQ(makeProcessor(recording.inMemory()).silenceAlignedChunkStarts(chunk, stride, false)[1],
              (Decision{stride, false}));
    recording = TestRecording(600000).noise(0.1f).silence(181 * frame - 1280, 181 * frame + 1280);
    EXPECT_EQ(makeProcessor(recording.inMemory()).silenceAlignedChunkStarts(chunk, stride, false)[1],
              (Decision{181 * frame, false}));
}

TEST(ChunkProcessorLayoutTest, QuietButNotSilentFramesAreFoundByTheNearSearch) {
    // A frame at a third of the level: too loud for the far search (0.05 of the
    // median energy), quiet enough for the near one (0.35).
    TestRecording recording = TestRecording(600000).steady(0.1f).steady(0.05f, 164 * frame - 1280, 164 * frame + 1280);
    EXPECT_EQ(makeProcessor(recording.inMemory()).silenceAlignedChunkStarts(chunk, stride, false)[1],
              (Decision{164 * frame, false}));
    // Eight frames away it is outside the near search.
    recording = TestRecording(600000).steady(0.1f).steady(0.05f, 170 * frame - 1280, 170 * frame + 1280);
    EXPECT_EQ(makeProcessor(recording.inMemory()).silenceAlignedChunkStarts(chunk, stride, false)[1],
              (Decision{stride, false}));
}

TEST(ChunkProcessorLayoutTest, WarmupWhenSpeechFollowsTheSilenceClosely) {
    // Silence around frame 142, speech 80 ms after it.
    const auto onset = [](std::int64_t speechAfter) {
        return TestRecording(400000).noise(0.1f).silence(180480, 142 * frame + speechAfter);
    };
    EXPECT_EQ(makeProcessor(onset(1280).inMemory()).silenceAlignedChunkStarts(chunk, stride, true)[1],
              (Decision{142 * frame, true}));
    EXPECT_EQ(makeProcessor(onset(1280).inMemory()).silenceAlignedChunkStarts(chunk, stride, false)[1],
              (Decision{142 * frame, false}));
    // 250 ms of silence after the start: no warm-up.
    EXPECT_EQ(makeProcessor(onset(4000).inMemory()).silenceAlignedChunkStarts(chunk, stride, true)[1],
              (Decision{142 * frame, false}));
    // The recording ends within 200 ms of the start.
    const TestRecording ending = TestRecording(161 * frame + 3000).noise(0.1f).silence(160 * frame);
    EXPECT_EQ(makeProcessor(ending.inMemory()).silenceAlignedChunkStarts(chunk, stride, true)[1],
              (Decision{161 * frame, true}));
}

TEST(ChunkProcessorLayoutTest, WarmupStartBetweenLoudBoundariesFallsBack) {
    // Speech right after the silence, and loud audio both at the nominal start
    // and where the window would end: the nominal start without warm-up.
    const TestRecording recording = TestRecording(600000).noise(0.1f).silence(180480, 183040);
    EXPECT_EQ(makeProcessor(recording.inMemory()).silenceAlignedChunkStarts(chunk, stride, true)[1],
              (Decision{stride, false}));
    // A quiet place where the window would end keeps the silence.
    const TestRecording quietEnd = TestRecording(600000)
                                       .noise(0.1f)
                                       .silence(180480, 183040)
                                       .silence(142 * frame + chunk - 7680 - 1280, 142 * frame + chunk - 7680 + 1280);
    EXPECT_EQ(makeProcessor(quietEnd.inMemory()).silenceAlignedChunkStarts(chunk, stride, true)[1],
              (Decision{142 * frame, true}));
}

TEST(ChunkProcessorLayoutTest, SpeechEndCountsBlocksBackFromTheEnd) {
    EXPECT_EQ(makeProcessor(TestRecording(240000).noise(0.1f).inMemory()).speechEndSamples(), 240000);
    EXPECT_EQ(makeProcessor(TestRecording(240000).inMemory()).speechEndSamples(), 240000);
    EXPECT_EQ(makeProcessor(TestRecording(0).inMemory()).speechEndSamples(), 0);
    const std::int64_t end =
        makeProcessor(TestRecording(240000).noise(0.1f, 0, 160000).inMemory()).speechEndSamples();
    EXPECT_EQ(end, 160640);  // the block [159,360, 160,640) counted back from 240,000
    EXPECT_LT(end - 160000, 1280);
    // Quiet noise under the threshold counts as silence.
    EXPECT_EQ(makeProcessor(TestRecording(240000).noise(0.1f, 0, 160000).noise(0.0005f, 160000).inMemory())
                  .speechEndSamples(),
              160640);
}

TEST(ChunkProcessorLayoutTest, ReadErrorsPassThroughUnchanged) {
    const auto failing =
        std::make_shared<FailingSampleSource>(TestRecording(600000).noise(0.1f).inMemory(), 3);
    EXPECT_THROW(makeProcessor(failing).silenceAlignedChunkStarts(chunk, stride, true),
                 FailingSampleSource::ReadError);
    const auto failingEnd = std::make_shared<FailingSampleSource>(TestRecording(600000).inMemory(), 1);
    EXPECT_THROW(makeProcessor(failingEnd).speechEndSamples(), FailingSampleSource::ReadError);
}

TEST(ChunkProcessorLayoutTest, FirstStartIsAlwaysZeroWithoutWarmup) {
    const ChunkProcessor processor = makeProcessor(TestRecording(300000).silence(0).inMemory());
    EXPECT_EQ(processor.regularChunkStarts(stride).front(), (Decision{0, false}));
    EXPECT_EQ(processor.silenceAlignedChunkStarts(chunk, stride, true).front(), (Decision{0, false}));
}

}  // namespace
}  // namespace tessaro
