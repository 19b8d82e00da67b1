// The output engine against null sinks of the test daemon, heard through their monitors.
#include "platform/audio/OutputEngine.hpp"

#include "tests/platform/audio/AacTestFile.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/AllocationCounter.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/MonitorRecorder.hpp"
#include "tests/support/PulseSinks.hpp"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

// The rate of the test sinks and recordings; frame counts below derive from it, for example rate /
// 1000 is 48 frames, one millisecond.
constexpr std::size_t rate = 48000;

// A sine of amplitude 0.5 on both channels.
RenderCallback sineSource(double frequency) {
    // The phase is shared state, so the copied callback keeps it across calls and the sine runs on
    // instead of restarting at each buffer.
    auto phase = std::make_shared<double>(0.0);
    return [phase, frequency](bool&, double, std::uint32_t frames, const OutputBuffers& buffers) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto sample = static_cast<float>(0.5 * std::sin(*phase));
            *phase += 2.0 * std::numbers::pi * frequency / rate;
            // The same sample goes into every channel the engine provides.
            for (std::uint32_t c = 0; c < buffers.count; ++c) buffers.channels[c][i] = sample;
        }
        return 0;
    };
}

// Each test gets its own null sink, which the engine binds to and a MonitorRecorder hears, plus a
// temporary folder for fixture files.
class OutputEngineTest : public ::testing::Test {
protected:
    // Waits until `frames` frames after the first sound have been recorded.
    static bool heard(const testsupport::MonitorRecorder& recorder, std::size_t frames) {
        // Polls for up to 10 s. The second condition requires that some sound was found at all,
        // not just enough recorded frames.
        return testsupport::eventually(
            [&] {
                const auto samples = recorder.samples();
                const auto first = testsupport::firstSoundingFrame(samples, 2);
                return samples.size() / 2 >= first + frames && first < samples.size() / 2;
            },
            10s);
    }

    // The level of a steady sine played at `gain`, in dB relative to full gain.
    double sineLevelAt(float gain) {
        // A fresh engine for each measurement, so every level starts from a new stream.
        OutputEngine engine(sink.objectID(), sink.name);
        engine.setSource(engine.outputSampleRate(), sineSource(1000));
        engine.setGain(gain);
        testsupport::MonitorRecorder recorder(sink.name, rate, 2);
        engine.start();
        // Half a second of sound must arrive before the recording stops.
        EXPECT_TRUE(heard(recorder, rate / 2));
        recorder.stop();
        const auto samples = recorder.samples();
        // Skips the first 100 ms of sound to measure a steady stretch.
        const auto first = testsupport::firstSoundingFrame(samples, 2) + rate / 10;
        // Over the frames that sound: a loaded machine's dropouts are silence, not a lower gain.
        double sum = 0;
        std::size_t sounding = 0;
        // A quarter second of the left channel, every other interleaved sample.
        for (std::size_t frame = first; frame < first + rate / 4; ++frame) {
            const double sample = samples[2 * frame];
            if (sample == 0.0) continue;
            sum += sample * sample;
            ++sounding;
        }
        // RMS is taken relative to 0.5 / sqrt(2), the RMS of a 0.5-amplitude sine. Gain 0.25 thus
        // gives 20 * log10(0.25), about -12 dB.
        return 20.0 * std::log10(std::sqrt(sum / static_cast<double>(sounding)) / (0.5 / std::sqrt(2.0)));
    }

    // Writes a tone fixture into the test folder, WAV float by default; 0.5 s at 48 kHz is 24000
    // frames.
    std::filesystem::path writeTone(const std::string& name, int channels, int fileRate, double seconds, double frequency,
                                    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
        const auto path = folder.path() / name;
        testing_audio::writeAudioFile(path, format, channels, fileRate,
                                      testing_audio::interleavedTone(channels, fileRate,
                                                                     static_cast<std::int64_t>(seconds * fileRate), frequency));
        return path;
    }

    // A loaded machine can starve any stream for a moment, which the monitor records as
    // silence; a gap the engine makes comes back on every try. Up to three plays, the
    // first whose sound runs without a silence of a millisecond or more.
    template <class Play> static std::vector<float> playedWithoutDropouts(Play play) {
        std::vector<float> samples;
        for (int attempt = 0; attempt < 3; ++attempt) {
            samples = play();
            const auto start = testsupport::firstSoundingFrame(samples, 2);
            const auto end = testsupport::endOfSound(samples, 2);
            // Accepts a play whose sound has a start before its end and no silence of 48 frames or
            // more. After three failures the last recording is returned anyway, and the caller's
            // own checks judge it.
            if (start < end && testsupport::longestSilence(samples, 2, start, end) < rate / 1000) break;
        }
        return samples;
    }

    // Created for each test; its objectID and name are what the engine binds by.
    testsupport::NullSink sink;
    testsupport::TemporaryFolder folder;
};

TEST_F(OutputEngineTest, BindsByIndexAndNameAndReportsTheRate) {
    OutputEngine engine(sink.objectID(), sink.name);
    // 48000 is the rate of the default null sink.
    EXPECT_EQ(engine.outputSampleRate(), 48000.0);
    // The engine starts at gain 0, silent until setGain.
    EXPECT_EQ(engine.gain(), 0.0f);
}

TEST_F(OutputEngineTest, BindingASinkThatIsGoneOrRenamedThrowsNamingIt) {
    // Kept so the second bind targets the same index after the sink is unloaded.
    const auto objectID = sink.objectID();
    try {
        // The index is right but the name is not, so binding must fail and name the requested
        // sink.
        OutputEngine engine(objectID, "someone-else");
        ADD_FAILURE() << "bound to a sink of another name";
    } catch (const OutputEngineError& error) {
        EXPECT_NE(std::string(error.what()).find("someone-else"), std::string::npos);
    }
    sink.module.unload();
    try {
        // The index no longer exists, and the error must still name the sink.
        OutputEngine engine(objectID, sink.name);
        ADD_FAILURE() << "bound to an unloaded sink";
    } catch (const OutputEngineError& error) {
        EXPECT_NE(std::string(error.what()).find(sink.name), std::string::npos) << error.what();
    }
}

TEST_F(OutputEngineTest, AMissingServerIsAnErrorAfterABoundedWait) {
    OutputEngine::Options missing;
    missing.server = testsupport::missingServerAddress();
    // An unreachable server must fail within the 2 s limit with OutputEngineError.
    missing.timeout = 2.0;
    EXPECT_THROW(OutputEngine(1, "null", missing), OutputEngineError);
}

TEST_F(OutputEngineTest, ASilentServerIsAnErrorAfterABoundedWait) {
    testsupport::SilentServer silent;
    OutputEngine::Options hung;
    hung.server = silent.address();
    hung.timeout = 1.0;
    // A server that accepts but never answers must raise the timeout error rather than hang.
    EXPECT_THROW(OutputEngine(1, "null", hung), OutputEngineTimeout);
}

TEST_F(OutputEngineTest, LosingTheServerIsAConfigurationChange) {
    testsupport::PrivatePulseServer server;
    OutputEngine::Options privateServer;
    privateServer.server = server.address();
    // The private daemon loads its one null sink first.
    OutputEngine engine(1, "private-null", privateServer);
    engine.setSource(48000, sineSource(440));
    std::atomic<int> changes{0};
    engine.onConfigurationChange([&] { ++changes; });
    engine.start();
    // Stopping the daemon during playback must count as exactly one configuration change.
    server.stop();
    EXPECT_TRUE(testsupport::eventually([&] { return changes == 1; }, 10s));
    engine.stop();
    // Stopping the engine afterwards must not report a second one.
    EXPECT_EQ(changes, 1);
}

TEST_F(OutputEngineTest, GainScalesTheOutput) {
    EXPECT_NEAR(sineLevelAt(1.0f), 0.0, 0.5);
    // A quarter gain measures about -12 dB, within half a dB.
    EXPECT_NEAR(sineLevelAt(0.25f), -12.0, 0.5);
}

TEST_F(OutputEngineTest, TheTapHearsTheSourceAtGainZeroWhileTheOutputIsSilent) {
    OutputEngine engine(sink.objectID(), sink.name);
    engine.setSource(engine.outputSampleRate(), sineSource(1000));
    std::atomic<int> loudBuffers{0};
    std::atomic<std::uint32_t> bufferSize{0};
    // The tap gets single-channel blocks of 1024 frames. A block peaking above 0.4 shows the 0.5
    // sine arrived unscaled.
    engine.installTap(1024, [&](const float* samples, std::uint32_t frames) {
        bufferSize = frames;
        float peak = 0;
        for (std::uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
        if (peak > 0.4f) ++loudBuffers;
    });
    testsupport::MonitorRecorder recorder(sink.name, rate, 2);
    engine.start();
    // Needs 5 loud tap blocks and half a second recorded while the gain stays at its initial 0.
    EXPECT_TRUE(testsupport::eventually([&] { return loudBuffers >= 5 && recorder.frameCount() >= rate / 2; }, 10s));
    engine.stop();
    recorder.stop();
    EXPECT_EQ(bufferSize, 1024u);
    // An endOfSound of 0 means the monitor heard no sound at all.
    EXPECT_EQ(testsupport::endOfSound(recorder.samples(), 2), 0u);
}

TEST_F(OutputEngineTest, FilesPlayBackToBackWithoutAGapAndCompleteInOrder) {
    const auto first = writeTone("a.wav", 2, 48000, 0.5, 440);
    // Two half-second tones are queued back to back: 440 Hz float WAV, then 880 Hz 24-bit FLAC.
    const auto second = writeTone("b.flac", 2, 48000, 0.5, 880, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const auto samples = playedWithoutDropouts([&] {
        OutputEngine engine(sink.objectID(), sink.name);
        auto file = AudioFile::open(first);
        // The player's format comes from the first file, which the second shares.
        engine.setFilePlayer(file->processingFormat());
        std::mutex mutex;
        std::vector<int> completions;
        // Builds a handler that appends n under the mutex, because the test thread reads the list
        // while handlers may be running.
        const auto completion = [&](int n) {
            return [&, n] {
                std::lock_guard guard(mutex);
                completions.push_back(n);
            };
        };
        engine.scheduleFile(std::move(file), completion(1));
        engine.scheduleFile(AudioFile::open(second), completion(2));
        engine.setGain(1.0f);
        testsupport::MonitorRecorder recorder(sink.name, rate, 2);
        engine.start();
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                std::lock_guard guard(mutex);
                return completions.size() == 2;
            },
            10s));
        // 1.2 s covers both half-second files plus a 0.2 s margin.
        EXPECT_TRUE(heard(recorder, rate + rate / 5));
        engine.stop();
        recorder.stop();
        std::lock_guard guard(mutex);
        EXPECT_EQ(completions, (std::vector<int>{1, 2}));
        return recorder.samples();
    });
    const auto start = testsupport::firstSoundingFrame(samples, 2);
    const auto end = testsupport::endOfSound(samples, 2);
    // Total sound must be about one second, within 480 frames, so neither file is cut or padded.
    EXPECT_NEAR(static_cast<double>(end - start), static_cast<double>(rate), rate / 100.0);
    // The join between the files must have no silence of a millisecond or more.
    EXPECT_LT(testsupport::longestSilence(samples, 2, start, end), rate / 1000);
    // The second channel of the fixture is half as loud as the first.
    EXPECT_NEAR(testsupport::channelRms(samples, 2, 1, start, end) / testsupport::channelRms(samples, 2, 0, start, end),
                0.5, 0.02);
}

TEST_F(OutputEngineTest, AnM4aTonePlaysLikeItsWavTwin) {
    const auto wav = writeTone("twin.wav", 2, 48000, 0.5, 440);
    const auto m4a = folder.path() / "twin.m4a";
    // An AAC twin of the same tone, written by a test helper.
    testing_audio::writeAacTone(m4a, 2, 48000, 0.5, 440);
    const auto samples = playedWithoutDropouts([&] {
        OutputEngine engine(sink.objectID(), sink.name);
        auto file = AudioFile::open(wav);
        engine.setFilePlayer(file->processingFormat());
        std::atomic<int> consumed{0};
        engine.scheduleFile(std::move(file), [&] { ++consumed; });
        engine.scheduleFile(AudioFile::open(m4a), [&] { ++consumed; });
        engine.setGain(1.0f);
        testsupport::MonitorRecorder recorder(sink.name, rate, 2);
        engine.start();
        EXPECT_TRUE(testsupport::eventually([&] { return consumed == 2; }, 10s));
        EXPECT_TRUE(heard(recorder, rate + rate / 5));
        engine.stop();
        recorder.stop();
        return recorder.samples();
    });
    const auto start = testsupport::firstSoundingFrame(samples, 2);
    const auto end = testsupport::endOfSound(samples, 2);
    EXPECT_LT(testsupport::longestSilence(samples, 2, start, end), rate / 1000);
    const std::size_t quarter = rate / 4;
    const double wavLevel = testsupport::channelRms(samples, 2, 0, start + rate / 8, start + rate / 8 + quarter);
    // Takes a quarter second starting 1/8 s into each half: the WAV in the first half, the M4A in
    // the second. Their levels must agree within 0.5 dB.
    const double m4aLevel = testsupport::channelRms(samples, 2, 0, start + rate / 2 + rate / 8, start + rate / 2 + rate / 8 + quarter);
    EXPECT_NEAR(20 * std::log10(m4aLevel / wavLevel), 0.0, 0.5);
}

TEST_F(OutputEngineTest, AMonoFileAtAnotherRateSoundsOnBothChannels) {
    // A mono Ogg Vorbis file at 44.1 kHz, so the engine must resample to 48 kHz and fill both
    // output channels.
    const auto path = writeTone("mono.ogg", 1, 44100, 0.5, 440, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    OutputEngine engine(sink.objectID(), sink.name);
    auto file = AudioFile::open(path);
    engine.setFilePlayer(file->processingFormat());
    std::atomic<bool> consumed{false};
    engine.scheduleFile(std::move(file), [&] { consumed = true; });
    engine.setGain(1.0f);
    testsupport::MonitorRecorder recorder(sink.name, rate, 2);
    engine.start();
    EXPECT_TRUE(testsupport::eventually([&] { return consumed.load(); }, 10s));
    EXPECT_TRUE(heard(recorder, rate / 2));
    recorder.stop();
    const auto samples = recorder.samples();
    // Skips the first 50 ms of sound.
    const auto start = testsupport::firstSoundingFrame(samples, 2) + rate / 20;
    const double left = testsupport::channelRms(samples, 2, 0, start, start + rate / 4);
    const double right = testsupport::channelRms(samples, 2, 1, start, start + rate / 4);
    EXPECT_GT(left, 0.1);
    // The right channel must match the left within 5%.
    EXPECT_NEAR(right / left, 1.0, 0.05);
}

TEST_F(OutputEngineTest, AKilledStreamIsOneConfigurationChange) {
    OutputEngine engine(sink.objectID(), sink.name);
    engine.setSource(engine.outputSampleRate(), sineSource(440));
    std::atomic<int> changes{0};
    engine.onConfigurationChange([&] { ++changes; });
    engine.start();
    // Finds the engine's stream on the sink and kills it from the server side.
    const auto input = testsupport::sinkInputOn(sink.objectID());
    ASSERT_TRUE(input.has_value());
    testsupport::killSinkInput(*input);
    EXPECT_TRUE(testsupport::eventually([&] { return changes == 1; }, 10s));
    // Waits 300 ms more to catch a duplicate report.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(changes, 1);
}

TEST_F(OutputEngineTest, ASinkThatGoesAwayIsNoConfigurationChange) {
    OutputEngine engine(sink.objectID(), sink.name);
    engine.setSource(engine.outputSampleRate(), sineSource(440));
    std::atomic<int> changes{0};
    engine.onConfigurationChange([&] { ++changes; });
    engine.start();
    // Unloading the sink mid-play must not count as a configuration change.
    sink.module.unload();
    // Absence cannot be awaited: give the server's events time to arrive.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(changes, 0);
    engine.stop();
}

// The server changes a sink's rate only while no stream plays on it, so the change comes
// between binding (which reads the rate) and starting: another stream at another rate
// moves the idle sink from 44.1 to 48 kHz.
TEST_F(OutputEngineTest, ASinkWhoseRateChangesIsOneConfigurationChange) {
    // A second null sink at 44.1 kHz.
    testsupport::NullSink idle(44100);
    OutputEngine engine(idle.objectID(), idle.name);
    ASSERT_EQ(engine.outputSampleRate(), 44100);
    engine.setSource(engine.outputSampleRate(), sineSource(440));
    std::atomic<int> changes{0};
    engine.onConfigurationChange([&] { ++changes; });
    {
        // A 48 kHz stream on the idle sink makes the server switch it to 48 kHz. other is
        // destroyed at the end of the block, leaving the sink idle at its new rate before engine
        // starts.
        OutputEngine other(idle.objectID(), idle.name);
        other.setSource(48000, sineSource(440));
        other.start();
        ASSERT_EQ(testsupport::sinkSampleSpec(idle.name), "float32le 2ch 48000Hz");
    }
    engine.start();
    // engine, bound when the sink ran at 44.1 kHz, must then report the change once.
    EXPECT_TRUE(testsupport::eventually([&] { return changes == 1; }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(changes, 1);
}

TEST_F(OutputEngineTest, AVolumeChangeOfTheSinkIsNoConfigurationChange) {
    OutputEngine engine(sink.objectID(), sink.name);
    engine.setSource(engine.outputSampleRate(), sineSource(440));
    std::atomic<int> changes{0};
    engine.onConfigurationChange([&] { ++changes; });
    engine.start();
    // Sets the sink volume through pactl, which the engine must not report.
    testsupport::runProgram({"pactl", "set-sink-volume", sink.name, "50%"});
    // Absence cannot be awaited: give the server's events time to arrive.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(changes, 0);
}

// Measures heap allocations inside the engine's write callback through the writeProbe hook in
// Options.
class OutputEngineAllocationTest : public OutputEngineTest {
protected:
    // Counts allocations inside the write callback once it has run for a second.
    std::size_t allocationsAfterWarmUp(const std::function<void(OutputEngine&)>& setUp) {
        OutputEngine::Options counting;
        // The probe gets true on entering a write and false on leaving it. While armed, it turns
        // allocation counting on for exactly the span of a write, and it also counts writes.
        counting.writeProbe = [this](bool inside) {
            if (armed) testsupport::countingAllocations = inside;
            if (inside) ++writes;
        };
        OutputEngine engine(sink.objectID(), sink.name, counting);
        setUp(engine);
        // A tap and a nonzero gain make the callback take those paths too.
        engine.installTap(1024, [](const float*, std::uint32_t) {});
        engine.setGain(0.5f);
        engine.start();
        // A second of warm-up lets allocations made on first use happen before counting starts.
        std::this_thread::sleep_for(1s);
        const std::size_t before = testsupport::countedAllocations;
        const int writesBefore = writes;
        armed = true;
        // Counts over a number of writes, not a time: a loaded machine may run few in a second.
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (writes - writesBefore < 20 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(50ms);
        // Disarmed before the counter is read, so later writes are not counted.
        armed = false;
        const std::size_t counted = testsupport::countedAllocations - before;
        // Fails if the 60 s limit passed before 20 writes.
        EXPECT_GE(writes - writesBefore, 20);
        engine.stop();
        return counted;
    }

    // Shared between the test thread and the probe, hence atomic.
    std::atomic<bool> armed{false};
    std::atomic<int> writes{0};
};

TEST_F(OutputEngineAllocationTest, TheWriteCallbackAllocatesNothingInEitherMode) {
    // Without an allocation hook the counter never moves and a zero would prove nothing.
    ASSERT_TRUE(testsupport::allocationCountingWorks()) << "no allocation hook in this build";
    EXPECT_EQ(allocationsAfterWarmUp([](OutputEngine& engine) { engine.setSource(engine.outputSampleRate(), sineSource(440)); }),
              0u);
    // Four seconds, so playback outlasts the one-second warm-up and goes on through the counting.
    const auto path = writeTone("long.wav", 2, 48000, 4.0, 440);
    EXPECT_EQ(allocationsAfterWarmUp([&](OutputEngine& engine) {
                  auto file = AudioFile::open(path);
                  engine.setFilePlayer(file->processingFormat());
                  engine.scheduleFile(std::move(file), [] {});
              }),
              0u);
}

}  // namespace
