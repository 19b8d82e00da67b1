// The real player, router and output engines on the test daemon, heard through
// the sinks' monitors. The main executor's virtual time is kept level with
// real time so that the fades run as they would in the application.
#include "app/BackgroundSoundPlayer.hpp"

#include "app/AudioDeviceRouter.hpp"
#include "platform/audio/OutputEngine.hpp"
#include "platform/audio/PulseAudioHardware.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include "tests/app/sounds/FakeSoundPacks.hpp"
#include "tests/support/MonitorRecorder.hpp"
#include "tests/support/PulseSinks.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

using namespace quenly;
using namespace quenly::testing;
using platform::runtime::ManualExecutor;

namespace {

constexpr std::size_t rate = 48000;
constexpr auto output = AudioDeviceDirection::output;

double decibels(double ratio) { return 20 * std::log10(ratio); }

// The frequency of channel 0 within [first, last) from its sign changes,
// counted over the frames that sound: a dropout of the loaded machine's
// stream is silence, not another pitch.
double frequencyOf(const std::vector<float>& interleaved, std::size_t first, std::size_t last) {
    std::size_t crossings = 0, sounding = 0;
    for (std::size_t frame = first + 1; frame < last; ++frame) {
        const float now = interleaved[2 * frame], before = interleaved[2 * (frame - 1)];
        if (now == 0.0f) continue;
        ++sounding;
        if (before != 0.0f && (now > 0) != (before > 0)) ++crossings;
    }
    return sounding == 0 ? 0.0 : crossings * static_cast<double>(rate) / (2.0 * sounding);
}

// The median level of the 10 ms blocks of channel 0 from `first` for `seconds`
// that are not silent: a loaded machine's dropouts do not count.
double medianLevel(const std::vector<float>& interleaved, std::size_t first, double seconds) {
    std::vector<double> levels;
    const std::size_t block = rate / 100;
    for (std::size_t start = first; start + block <= first + static_cast<std::size_t>(seconds * rate); start += block) {
        const double level = testsupport::channelRms(interleaved, 2, 0, start, start + block);
        if (level > 0) levels.push_back(level);
    }
    if (levels.empty()) return 0;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

class BackgroundSoundPlayerPulseTest : public ::testing::Test {
protected:
    BackgroundSoundPlayerPulseTest() {
        router = AudioDeviceRouter::create(defaults, std::make_shared<platform::audio::PulseAudioHardware>(), main, true,
                                           hardwareQueue);
        player = BackgroundSoundPlayer::create(*router, packs, defaults, {.main = main, .engineQueue = engineQueue});
    }
    // The engines stop on their queue while the main executor still takes what they post.
    ~BackgroundSoundPlayerPulseTest() override {
        if (keepAlive) keepAlive->stop();
        player.reset();
        router.reset();
        drain(*engineQueue);
        drain(*hardwareQueue);
        main.stop();
    }
    void drain(platform::runtime::SerialQueue& queue) {
        std::promise<void> drained;
        queue.post([&] { drained.set_value(); });
        auto done = drained.get_future();
        while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) main.runUntilIdle();
    }

    // Runs the main executor for `seconds` of real time, its clock kept level.
    void pump(double seconds) { pumpUntil([] { return false; }, seconds); }
    bool pumpUntil(const std::function<bool()>& condition, double limit) {
        const auto start = std::chrono::steady_clock::now();
        double done = 0;
        while (!condition()) {
            if (done >= limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            main.advance(now - done);
            done = now;
        }
        return true;
    }
    // A sink of 48 kHz float, ranked first, with its monitor recorded.
    testsupport::MonitorRecorder& recordPreferredSink() {
        sink.emplace();
        EXPECT_TRUE(pumpUntil([&] { return connected(sink->name); }, 10));
        router->move(sink->name, -100, output);
        return listen(*sink);
    }
    // An idle sink's monitor sends nothing for a while: a silent stream keeps
    // the sink running, and recording counts once its data flows.
    testsupport::MonitorRecorder& listen(const testsupport::NullSink& listened) {
        keepAlive = std::make_unique<platform::audio::OutputEngine>(listened.objectID(), listened.name);
        keepAlive->setSource(rate, [](bool& silence, double, std::uint32_t frames, const platform::audio::OutputBuffers& buffers) {
            silence = true;
            for (std::uint32_t c = 0; c < buffers.count; ++c) std::fill_n(buffers.channels[c], frames, 0.0f);
            return 0;
        });
        keepAlive->start();
        recorder.emplace(listened.name, rate, 2);
        EXPECT_TRUE(pumpUntil([&] { return recorder->frameCount() > 0; }, 10));
        return *recorder;
    }
    // Monitors hand their data out late: waits until `frames` have come.
    void record(testsupport::MonitorRecorder& recorder, std::size_t frames) {
        EXPECT_TRUE(pumpUntil([&] { return recorder.frameCount() >= frames; }, 20)) << recorder.frameCount();
        recorder.stop();
    }
    bool connected(const std::string& uid) {
        const auto& outputs = router->connected(output);
        return std::any_of(outputs.begin(), outputs.end(), [&](const AudioDevice& device) { return device.uid == uid; });
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    ManualExecutor main;
    std::shared_ptr<platform::runtime::SerialQueue> hardwareQueue =
        std::make_shared<platform::runtime::SerialQueue>("test-hardware");
    std::shared_ptr<platform::runtime::SerialQueue> engineQueue = std::make_shared<platform::runtime::SerialQueue>("test-sounds");
    FakeSoundPacks packs;
    std::shared_ptr<AudioDeviceRouter> router;
    std::shared_ptr<BackgroundSoundPlayer> player;
    std::optional<testsupport::NullSink> sink;
    std::unique_ptr<platform::audio::OutputEngine> keepAlive;
    std::optional<testsupport::MonitorRecorder> recorder;
};

}  // namespace

TEST_F(BackgroundSoundPlayerPulseTest, ToggleSoundsOnTheDefaultNullSink) {
    const auto null = testsupport::sinkObjectID("null").value();
    player->togglePlayback();
    EXPECT_TRUE(pumpUntil([&] { return testsupport::sinkInputOn(null).has_value(); }, 1.0));
    EXPECT_TRUE(pumpUntil([&] { return player->isPlaying(); }, 10));
    EXPECT_EQ(player->outputDeviceName(), router->connected(output).front().name);
}

TEST_F(BackgroundSoundPlayerPulseTest, ToggleSoundsWithinASecondRisingThroughTheFadeIn) {
    auto& recorder = recordPreferredSink();
    const std::size_t toggled = recorder.frameCount();
    player->togglePlayback();
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }, 10));
    record(recorder, toggled + 3 * rate);
    const auto samples = recorder.samples();
    const std::size_t first = testsupport::firstSoundingFrame(samples, 2);
    ASSERT_LT(first + 2 * rate, samples.size() / 2);
    EXPECT_LT(first - toggled, rate);
    // The first tenth of a second sounds well below the level reached after the fade-in.
    EXPECT_LT(medianLevel(samples, first, 0.1) * 2, medianLevel(samples, first + rate * 13 / 10, 0.3));
}

TEST_F(BackgroundSoundPlayerPulseTest, DuckingLowersTheLevelBy12DecibelsAndRestoresIt) {
    player->setVolume(1);
    auto& recorder = recordPreferredSink();
    player->play(SoundSelection::noise(NoiseColor::white));
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }, 10));
    pump(1.0);
    const std::size_t full = recorder.frameCount();
    pump(0.4);
    const std::size_t ducked = recorder.frameCount();
    player->setDucked(true);
    pump(0.8);
    const std::size_t restored = recorder.frameCount();
    player->setDucked(false);
    record(recorder, restored + 2 * rate);
    const auto samples = recorder.samples();
    const auto level = [&](std::size_t start, double after) {
        return medianLevel(samples, start + static_cast<std::size_t>(after * rate), 0.3);
    };
    const double reference = level(full, 0);
    EXPECT_NEAR(decibels(level(ducked, 0.4) / reference), -12.0, 1.0);
    EXPECT_NEAR(decibels(level(restored, 0.9) / reference), 0.0, 1.0);
}

TEST_F(BackgroundSoundPlayerPulseTest, ASinkRankedFirstTakesTheSound) {
    const auto null = testsupport::sinkObjectID("null").value();
    testsupport::NullSink loaded;
    ASSERT_TRUE(pumpUntil([&] { return connected("null") && connected(loaded.name); }, 10));
    player->play(SoundSelection::noise(NoiseColor::white));
    ASSERT_TRUE(pumpUntil([&] { return testsupport::sinkInputOn(null).has_value(); }, 10));

    auto& recorder = listen(loaded);
    router->move(loaded.name, -100, output);
    ASSERT_TRUE(pumpUntil([&] { return testsupport::sinkInputOn(loaded.objectID()).has_value(); }, 10));
    pump(1.0);
    recorder.stop();
    const auto samples = recorder.samples();
    EXPECT_LT(testsupport::firstSoundingFrame(samples, 2), samples.size() / 2);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(pumpUntil([&] { return !testsupport::sinkInputOn(null); }, 10));
}

TEST_F(BackgroundSoundPlayerPulseTest, UnloadingThePlayingSinkStopsTheSound) {
    recordPreferredSink();
    auto& playing = *sink;
    player->play(SoundSelection::noise(NoiseColor::pink));
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }, 10));
    ASSERT_TRUE(testsupport::sinkInputOn(playing.objectID()).has_value());
    playing.module.unload();
    ASSERT_TRUE(pumpUntil([&] { return !player->isPlaying(); }, 10));
    EXPECT_EQ(player->problem(), "Stopped because the output device disconnected.");
}

TEST_F(BackgroundSoundPlayerPulseTest, AnAmbientPackPlaysItsFilesInOrderAndLoopsWithoutAGap) {
    constexpr std::int64_t length = rate / 2;
    const std::vector<double> frequencies{300, 600, 1200};
    packs.install(folder.path(), "tones", SoundPack::Kind::ambient,
                  {{"a", length, 48000, true, frequencies[0]},
                   {"b", length, 48000, true, frequencies[1]},
                   {"c", length, 48000, true, frequencies[2]}});
    player->setVolume(1);
    auto& recorder = recordPreferredSink();
    player->play(SoundSelection::pack("tones"));
    ASSERT_TRUE(pumpUntil([&] { return player->isPlaying(); }, 10));
    record(recorder, 6 * rate);
    const auto samples = recorder.samples();

    // Each 20 ms block named by its tone (0 when silent, cut by a dropout or mixed), then the runs of one tone.
    struct Run {
        double tone;
        std::size_t first, last;  // frames
    };
    std::vector<Run> runs;
    const std::size_t block = rate / 50;
    for (std::size_t start = 0; start + block <= samples.size() / 2; start += block) {
        // A block a dropout cut short counts fewer crossings, so reads as a lower tone.
        if (testsupport::longestSilence(samples, 2, start, start + block) > rate / 1000) continue;
        const double measured = frequencyOf(samples, start, start + block);
        double tone = 0;
        for (const double f : frequencies) {
            if (std::abs(measured - f) < f * 0.1) tone = f;
        }
        if (tone == 0) continue;
        if (!runs.empty() && runs.back().tone == tone) {
            runs.back().last = start + block;
        } else {
            runs.push_back({tone, start, start + block});
        }
    }
    // A block garbled by a loaded machine's hiccup can read as another tone;
    // a file lasts 25 blocks, so runs under 5 are such blocks, and the runs
    // around one join again.
    std::vector<Run> files;
    for (const auto& run : runs) {
        if (run.last - run.first < 5 * block) continue;
        if (!files.empty() && files.back().tone == run.tone) {
            files.back().last = run.last;
        } else {
            files.push_back(run);
        }
    }
    runs = std::move(files);
    // (A slow start may keep the first file below hearing: the order is checked from the first tone heard.)
    ASSERT_GE(runs.size(), 7u);
    const auto heardFirst = std::find(frequencies.begin(), frequencies.end(), runs[0].tone) - frequencies.begin();
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(runs[i].tone, frequencies[(heardFirst + i) % 3]) << i;
    // No silence where one file meets the next. A gap of the player's making
    // recurs at every seam of its kind (between two files, or looping back to
    // the first); a loaded machine's dropouts hit seams at random.
    std::size_t loops = 0, loopGaps = 0, joins = 0, joinGaps = 0;
    for (std::size_t seam = 1; seam < 7; ++seam) {
        const std::size_t from = runs[seam - 1].last - block, to = runs[seam].first + block;
        const bool gap = testsupport::longestSilence(samples, 2, from, to) > rate / 1000;
        if (runs[seam].tone == frequencies[0]) {
            ++loops;
            loopGaps += gap;
        } else {
            ++joins;
            joinGaps += gap;
        }
    }
    EXPECT_LT(loopGaps, loops);
    EXPECT_LT(joinGaps, joins);
}
