// Live noise and its spectrum on a real output of the test daemon.
#include "app/NoiseRenderer.hpp"
#include "app/SoundSpectrum.hpp"
#include "app/SpectrumTap.hpp"
#include "platform/audio/OutputEngine.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include "tests/support/Eventually.hpp"
#include "tests/support/MonitorRecorder.hpp"
#include "tests/support/PulseSinks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quenly {
namespace {

using namespace std::chrono_literals;

// Root mean square of a million samples from a generator of `color` seeded with 99, which serves
// as the reference level that the recorded white noise at full gain must match to within 10%.
double generatorRms(NoiseColor color) {
    NoiseGenerator generator(color, 99);
    double sum = 0;
    constexpr int count = 1'000'000;
    for (int i = 0; i < count; ++i) {
        const double sample = generator.next();
        sum += sample * sample;
    }
    return std::sqrt(sum / count);
}

class NoiseOutputTest : public ::testing::Test {
protected:
    testsupport::NullSink sink;
};

TEST_F(NoiseOutputTest, WhiteNoiseAtFullGainSoundsAtTheGeneratorsLevel) {
    platform::audio::OutputEngine engine(sink.objectID(), sink.name);
    // The source renders at the engine's own output rate, while the recorder below always delivers
    // 48 kHz stereo frames, which is the rate the frame counts in this test assume.
    engine.setSource(engine.outputSampleRate(), makeRenderBlock(NoiseColor::white));
    engine.setGain(1.0f);
    testsupport::MonitorRecorder recorder(sink.name, 48000, 2);
    engine.start();
    // Waits, for up to 10 s, until a full second (48000 frames) past the first sounding frame has
    // been recorded, so that the window measured below lies entirely within recorded sound.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            const auto samples = recorder.samples();
            return samples.size() / 2 >= testsupport::firstSoundingFrame(samples, 2) + 48000;
        },
        10s));
    recorder.stop();
    const auto samples = recorder.samples();
    // Skips 4800 frames (a tenth of a second at 48 kHz) after the sound begins, then measures
    // 38400 frames (0.8 s), which ends 0.1 s before the recorded second runs out.
    const auto first = testsupport::firstSoundingFrame(samples, 2) + 4800;
    const double expected = generatorRms(NoiseColor::white);
    for (std::size_t channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(testsupport::channelRms(samples, 2, channel, first, first + 38400) / expected, 1.0, 0.1) << channel;
    }
}

TEST_F(NoiseOutputTest, TheSpectrumFollowsTheNoiseWhileTheOutputIsMuted) {
    auto main = std::make_shared<platform::runtime::ManualExecutor>();
    auto spectrum = std::make_shared<SoundSpectrum>();
    platform::audio::OutputEngine engine(sink.objectID(), sink.name);
    const double rate = engine.outputSampleRate();
    engine.setSource(rate, makeRenderBlock(NoiseColor::pink));
    attachSpectrumTap(engine, rate, {spectrum, main, std::make_shared<platform::runtime::SystemClock>()});
    engine.start();
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            // Each poll first drains `main`, so any work the tap hands to it reaches `spectrum`
            // before the bands are read.
            main->runUntilIdle();
            const auto& bands = spectrum->bands();
            // The test passes once at least 20 bands read above 0.1.
            return std::count_if(bands.begin(), bands.end(), [](float level) { return level > 0.1f; }) >= 20;
        },
        10s));
    engine.stop();
}

}  // namespace
}  // namespace quenly
