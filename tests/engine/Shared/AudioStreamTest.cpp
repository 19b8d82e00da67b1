/*
 * Exercises AudioStream, which collects written samples at its sample rate and cuts them into
 * chunks of a fixed length that start one skip apart, each stamped with its start time. Samples
 * enter through write, either as float spans with an optional time stamp or as PCM buffers
 * converted to the stream rate. Chunks leave by polling with readChunkIfAvailable or
 * withChunkIfAvailable, or through a callback set with bind that runs inline or on a thread pool.
 * Construction checks the durations, skip, rate and capacity. The cases trace how the startup and
 * chunking strategies, a full buffer and time stamps decide which samples each chunk holds.
 */
#include "engine/Shared/AudioStream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <cmath>
#include <numeric>
#include <stdexcept>

namespace {

using tessaro::AudioStream;
using tessaro::AudioStreamError;
using Chunking = tessaro::AudioStreamChunkingStrategy;
using Startup = tessaro::AudioStreamStartupStrategy;

// Samples 1, 2, 3, ... so every chunk shows where it came from.
std::vector<float> counting(std::size_t n, float first = 1.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Pulls chunks until readChunkIfAvailable comes back empty, so the result is every chunk ready
// now, in order; samples short of a full chunk stay in the stream.
std::vector<AudioStream::Chunk> drain(AudioStream& stream) {
    std::vector<AudioStream::Chunk> chunks;
    while (auto chunk = stream.readChunkIfAvailable()) chunks.push_back(std::move(*chunk));
    return chunks;
}

TEST(AudioStreamTest, SizesAndValidation) {
    // At the default 16000 Hz, one second gives 16000 samples and a 0.5 s skip gives 8000, leaving
    // 8000 shared by neighbouring chunks; without a skip argument the skip equals the whole chunk,
    // so chunks do not overlap.
    const AudioStream stream(1.0, 0.5);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 8000);
    EXPECT_EQ(stream.overlapSize(), 8000);
    EXPECT_DOUBLE_EQ(stream.chunkOverlap(), 0.5);
    EXPECT_EQ(AudioStream(1.0).skipSize(), 16000);

    // Runs the constructor call and returns the Case carried by the AudioStreamError it throws; a
    // call that does not throw becomes a logic_error, so the check fails instead of comparing some
    // default value.
    const auto caseOf = [](auto make) {
        try {
            make();
        } catch (const AudioStreamError& error) {
            return error.errorCase();
        }
        throw std::logic_error("no error");
    };
    using Case = AudioStreamError::Case;
    EXPECT_EQ(caseOf([] { AudioStream(0.00001); }), Case::invalidChunkDuration);
    // A skip of zero, or one longer than the chunk itself, is refused.
    EXPECT_EQ(caseOf([] { AudioStream(1.0, 0.0); }), Case::invalidChunkSkip);
    EXPECT_EQ(caseOf([] { AudioStream(1.0, 1.5); }), Case::invalidChunkSkip);
    // A capacity of 0.9 s is 14400 samples at 16000 Hz, too few to hold one 16000-sample chunk.
    EXPECT_EQ(caseOf([] { AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, 0.9); }),
              Case::bufferTooSmall);
    // The default capacity holds chunk + skip: 24000 samples, so one write of 24000 keeps everything.
    AudioStream fixed(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    // With an 8000-sample skip, 24000 samples hold chunks starting at samples 0 and 8000, and both
    // are delivered because nothing was dropped.
    fixed.write(counting(24000));
    EXPECT_EQ(drain(fixed).size(), 2u);

    // Every floating argument, the time stamp of a write included, is checked for NaN and
    // infinity; a zero rate and a 1e300 s chunk are refused as well.
    for (double bad : {double(NAN), double(INFINITY)}) {
        EXPECT_THROW(AudioStream{bad}, std::invalid_argument);
        EXPECT_THROW(AudioStream(1.0, bad), std::invalid_argument);
        EXPECT_THROW(AudioStream(1.0, 0.5, bad), std::invalid_argument);
        EXPECT_THROW(AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::startSilent, bad), std::invalid_argument);
        EXPECT_THROW(AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::startSilent, 16000, bad),
                     std::invalid_argument);
    }
    EXPECT_THROW(AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::startSilent, 0), std::invalid_argument);
    EXPECT_THROW(AudioStream{1e300}, std::invalid_argument);
    EXPECT_THROW(fixed.write(counting(4), NAN), std::invalid_argument);
}

TEST(AudioStreamTest, StartSilentPrependsTheOverlap) {
    // Chunk 16000, skip 4000 (0.25 s), first sample at 10.0 s. startSilent treats the 12000-sample
    // overlap as silence already heard, so the first chunk is due after just 4000 samples: 3999
    // are not enough, the 4000th completes it, and it starts at 10.0 − 12000/16000 = 9.25 s with
    // zeros in its first 12000 places.
    AudioStream stream(1.0, 0.25, 10.0, Chunking::useFixedSkip, Startup::startSilent);
    stream.write(counting(3999));
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(counting(1, 4000));
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].chunk.size(), 16000u);
    EXPECT_DOUBLE_EQ(chunks[0].chunkStartTime, 9.25);
    EXPECT_EQ(chunks[0].chunk[11999], 0.0f);
    EXPECT_EQ(chunks[0].chunk[12000], 1.0f);
    EXPECT_EQ(chunks[0].chunk[15999], 4000.0f);
}

TEST(AudioStreamTest, RampUpGrowsByOneHop) {
    // Chunk of four hops of 100 samples at 1000 Hz.
    AudioStream stream(0.4, 0.1, 2.0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 1000, 1.0);
    // rampUpChunkSize hands out a chunk at each hop before full length is reached: 100, 200, 300
    // and 400 samples, all from the first sample at 2.0 s. After that, full 400-sample chunks move
    // one hop each, so the fifth starts at sample 101 and 2.1 s. The 1000-sample capacity keeps
    // all 800 samples.
    stream.write(counting(800));
    const auto chunks = drain(stream);
    ASSERT_GE(chunks.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(chunks[i].chunk.size(), 100 * (i + 1));
        EXPECT_DOUBLE_EQ(chunks[i].chunkStartTime, 2.0);
        EXPECT_EQ(chunks[i].chunk[0], 1.0f);
    }
    EXPECT_EQ(chunks[4].chunk.size(), 400u);
    EXPECT_DOUBLE_EQ(chunks[4].chunkStartTime, 2.1);
    EXPECT_EQ(chunks[4].chunk[0], 101.0f);
}

TEST(AudioStreamTest, MostRecentKeepsOnlyTheNewestChunk) {
    // The default capacity here is chunk plus skip, 1500 samples at 1000 Hz, so the 10000-sample
    // write keeps only 8501..10000; useMostRecent then delivers one chunk, the newest full second
    // 9001..10000 starting at 9.0 s, not every chunk the kept samples allow.
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useMostRecent, Startup::waitForFullChunk, 1000);
    stream.write(counting(10000));
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunk, counting(1000, 9001));
    EXPECT_NEAR(chunks[0].chunkStartTime, 9.0, 1e-9);
    // Only the overlap stays: the next chunk is due after one hop.
    stream.write(counting(499, 10001));
    // The 500-sample overlap plus 499 new samples is 999, one short of a chunk; the next sample
    // completes 9501..10500, starting at 9.5 s.
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(counting(1, 10500));
    const auto next = drain(stream);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].chunk.front(), 9501.0f);
    EXPECT_NEAR(next[0].chunkStartTime, 9.5, 1e-9);
}

TEST(AudioStreamTest, FixedSkipOverflowDropsTheOldest) {
    // The same 1500-sample capacity under useFixedSkip keeps 3501..5000, which holds chunks
    // starting at 3501 and 4001 (3.5 s and 4.0 s); the earlier chunks went with the dropped
    // samples.
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000);
    stream.write(counting(5000));
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].chunk.front(), 3501.0f);
    EXPECT_NEAR(chunks[0].chunkStartTime, 3.5, 1e-9);
    EXPECT_EQ(chunks[1].chunk.front(), 4001.0f);
}

TEST(AudioStreamTest, TimeStampsInsertSilenceOrOverwrite) {
    // Chunk and skip are both 100 samples at 1000 Hz, with a 1000-sample capacity. A time stamp
    // marks where the written block ends, so 0.150 s is sample 150. The 20 samples therefore take
    // positions 130..149, and 100 zeros fill 30..129. The first chunk is the 30 samples followed
    // by 70 zeros.
    AudioStream stream(0.1, 0.1, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
    stream.write(counting(30));          // E = 30
    stream.write(counting(20, 101), 0.150);  // ends at E + 20 + 100: 100 zeros first
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunk[29], 30.0f);
    EXPECT_EQ(chunks[0].chunk[30], 0.0f);
    EXPECT_EQ(chunks[0].chunk[99], 0.0f);
    // The rest: 30 zeros then the 20 samples, still buffered.
    stream.write(counting(50, 1001));  // E = 200
    // The second chunk is 30 zeros, then 101..120 at places 30..49, then the new samples from
    // place 50.
    const auto second = drain(stream);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].chunk[29], 0.0f);
    EXPECT_EQ(second[0].chunk[30], 101.0f);
    EXPECT_EQ(second[0].chunk[50], 1001.0f);

    AudioStream overwrite(0.1, 0.1, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
    overwrite.write(counting(90));
    overwrite.write(counting(10, 501), 0.090);  // ends at E: replaces the newest 10
    // The 90 samples end at position 90, and a block stamped 0.090 s ends there too, so it
    // rewrites positions 80..89 instead of appending; the next unstamped write continues at 90.
    overwrite.write(counting(10, 901));
    const auto replaced = drain(overwrite);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].chunk[79], 80.0f);
    EXPECT_EQ(replaced[0].chunk[80], 501.0f);
    EXPECT_EQ(replaced[0].chunk[90], 901.0f);
}

TEST(AudioStreamTest, EmptyWritesChangeNothingWhateverTheirTime) {
    AudioStream stream(0.1, 0.1, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
    std::vector<double> starts;
    stream.bind([&](const std::vector<float>&, double start) { starts.push_back(start); });
    // Empty writes are ignored before their time stamp is checked, so even NaN or infinite times
    // neither throw nor move the stream; the callback first fires for the 100-sample write, with
    // start 0.0.
    for (double time : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, 5.0}) {
        EXPECT_NO_THROW(stream.write(std::span<const float>{}, time)) << time;
    }
    EXPECT_TRUE(starts.empty());
    stream.write(counting(100));
    EXPECT_EQ(starts, std::vector<double>{0.0});
}

TEST(AudioStreamTest, TimeStampsAreRefusedOnlyBeyondSixtyFourBitPositions) {
    AudioStream stream(0.1, 0.1, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
    stream.write(counting(30));
    // 8e15 s at 1000 Hz is sample 8e18: far ahead, but a 64-bit position.
    stream.write(counting(100), 8e15);
    // The gap up to sample 8e18 is far larger than the 1000-sample capacity, so the drain yields
    // ten 100-sample chunks, the last one holding exactly the written samples.
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 10u);
    EXPECT_EQ(chunks.back().chunk, counting(100));
    EXPECT_NEAR(chunks.back().chunkStartTime, 8e15, 1.0);
    // 1e16 s is sample 1e19, past the largest signed 64-bit value (about 9.22e18), so the write
    // throws and leaves no chunk behind.
    EXPECT_THROW(stream.write(counting(10), 1e16), std::invalid_argument);  // sample 1e19
    EXPECT_FALSE(stream.hasNewChunk());

    // Positions that fit but whose sums would not are refused, not wrapped.
    AudioStream edge(0.1, 0.1, 9223372036854774.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
    EXPECT_THROW(edge.write(counting(4000), 9223372036854774.0), std::invalid_argument);
    edge.write(counting(100));
    EXPECT_EQ(drain(edge).size(), 1u);
}

TEST(AudioStreamTest, CallbackDeliveryUnbindAndFailure) {
    // 500 samples make five 100-sample chunks. The callback unbinds itself during its second call,
    // so the other three stay queued for drain; the empty write before it calls nothing.
    AudioStream stream(0.1, 0.1, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
    std::vector<double> starts;
    stream.bind([&](const std::vector<float>&, double start) {
        starts.push_back(start);
        if (starts.size() == 2) stream.unbind();
    });
    stream.write(std::span<const float>{});
    EXPECT_TRUE(starts.empty());
    stream.write(counting(500));
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_EQ(drain(stream).size(), 3u);

    int calls = 0;
    // The vector<double> binding hands each chunk over converted. When the first call throws,
    // write rethrows and the two undelivered chunks stay queued, as hasNewChunk shows; the next
    // write, even of one sample, delivers them, bringing calls to 3.
    stream.bind<std::vector<double>>([&](std::vector<double> chunk, double) {
        EXPECT_EQ(chunk.size(), 100u);
        if (++calls == 1) throw std::runtime_error("consumer failed");
    });
    EXPECT_THROW(stream.write(counting(300)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());
    stream.write(counting(1));
    EXPECT_EQ(calls, 3);

    // The queue is empty and the single extra sample is far from a chunk, so the lambda never runs
    // and no sum comes back.
    auto sum = stream.withChunkIfAvailable<std::vector<float>>(
        [](std::vector<float> chunk, double) { return std::accumulate(chunk.begin(), chunk.end(), 0.0f); });
    EXPECT_FALSE(sum.has_value());
}

TEST(AudioStreamTest, PoolBindingHandsEachChunkToAWorker) {
    AudioStream stream(0.1, 0.1, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
    std::mutex mutex;
    std::vector<double> starts;
    std::vector<std::size_t> sizes;
    {
        platform::runtime::ThreadPool pool(2);
        // On a pool each chunk becomes a job, and a job that throws does not reach write. Workers
        // may finish in any order, so the mutex guards the shared vectors and the starts are
        // sorted before comparing.
        stream.bind<std::vector<double>>(pool, [&](std::vector<double> chunk, double start) {
            std::lock_guard lock(mutex);
            starts.push_back(start);
            sizes.push_back(chunk.size());
            throw std::runtime_error("a failing consumer does not stop the writer");
        });
        EXPECT_NO_THROW(stream.write(counting(300)));
        stream.unbind();
    }  // the pool runs every job before it goes
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<double>{0.0, 0.1, 0.2}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 100}));
}

TEST(AudioStreamTest, PcmBuffersAreConvertedToTheStreamRate) {
    AudioStream stream(0.1, 0.1, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    // 4800 stereo frames at 48000 Hz are 0.1 s, which at the 16000 Hz stream rate becomes 1600
    // samples, exactly one chunk; an empty SampleBuffer is refused with AudioConverterError.
    auto buffer = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(48000, 2), 4800);
    for (std::uint32_t c = 0; c < 2; ++c) std::fill_n(buffer->samples(c), 4800, 0.0f);
    buffer->setFrameLength(4800);
    stream.write(*buffer);
    const auto chunks = drain(stream);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunk.size(), 1600u);
    EXPECT_THROW(stream.write(platform::audio::SampleBuffer{}), tessaro::AudioConverterError);
}

}  // namespace
