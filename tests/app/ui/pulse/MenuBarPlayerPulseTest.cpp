// The mini player over the real player, router and output engine on the test daemon, heard
// through the null sink's monitor. The main executor's virtual time is kept level with real
// time so that the fade-in runs as it does in the application.
#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/FrameClock.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/ui/MenuBarCoverButton.hpp"
#include "app/ui/MenuBarPlayer.hpp"
#include "app/ui/TransportButton.hpp"
#include "platform/audio/OutputEngine.hpp"
#include "platform/audio/PulseAudioHardware.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "tests/app/ui/UiTestSupport.hpp"
#include "tests/support/MonitorRecorder.hpp"
#include "tests/support/PulseSinks.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace quenly {
namespace {

// The sample rate serves both the silent keep-alive stream and the monitor recording, so 2 * rate
// frames is two seconds of sound.
constexpr std::size_t rate = 48000;

class MenuBarPlayerPulseTest : public testing::UiTest {
protected:
    MenuBarPlayerPulseTest() {
        // The order is library, then router, then player, because the player is built over both
        // and needs them to exist first.
        library = SoundPackLibrary::create(folder / "SoundPacks", {.main = main, .workers = pool, .defaults = defaults});
        router = AudioDeviceRouter::create(defaults, std::make_shared<platform::audio::PulseAudioHardware>(), main, true,
                                           hardwareQueue);
        player = BackgroundSoundPlayer::create(*router, *library, defaults, {.main = main, .engineQueue = engineQueue});
    }
    // The engines stop on their queue while the main executor still takes what they post.
    ~MenuBarPlayerPulseTest() override {
        // The view goes first, then the keep-alive stream, then player and router. The queues are
        // drained only after that, so any work those objects posted while stopping still finds the
        // main executor alive.
        view.reset();
        if (keepAlive) keepAlive->stop();
        player.reset();
        router.reset();
        drain(*engineQueue);
        drain(*hardwareQueue);
        library.reset();
        main.stop();
    }
    // Posts a marker to the queue and keeps running the main executor until the marker has run. A
    // queue task that waits on work it posted to main therefore cannot stall the drain.
    void drain(platform::runtime::SerialQueue& queue) {
        std::promise<void> drained;
        queue.post([&] { drained.set_value(); });
        auto done = drained.get_future();
        while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) main.runUntilIdle();
    }
    // Each turn sleeps about 2 ms and then advances the main executor by the real time since the
    // last turn, for example 2.1 ms, keeping virtual time level with the wall clock. It returns
    // false once limit seconds pass without the condition holding.
    bool pumpUntil(const std::function<bool()>& condition, double limit) {
        const auto start = std::chrono::steady_clock::now();
        double done = 0;
        while (!condition()) {
            if (done >= limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            main.advance(now - done);
            QCoreApplication::processEvents();
            done = now;
        }
        return true;
    }
    // An idle sink's monitor sends nothing for a while: a silent stream keeps the sink
    // running, and recording counts once its data flows.
    testsupport::MonitorRecorder& listen(const std::string& sink) {
        // The keep-alive engine plays into the named sink itself, found by its object ID.
        keepAlive = std::make_unique<platform::audio::OutputEngine>(testsupport::sinkObjectID(sink).value(), sink);
        // The source marks every callback as silence and zero-fills each channel for the requested
        // frame count.
        keepAlive->setSource(rate, [](bool& silence, double, std::uint32_t frames, const platform::audio::OutputBuffers& buffers) {
            silence = true;
            for (std::uint32_t c = 0; c < buffers.count; ++c) std::fill_n(buffers.channels[c], frames, 0.0f);
            return 0;
        });
        keepAlive->start();
        // The recorder takes two channels at the same rate, so the samples are interleaved stereo
        // frames.
        recorder.emplace(sink, rate, 2);
        // The test allows up to ten seconds for the monitor's first frames before counting on it.
        EXPECT_TRUE(pumpUntil([&] { return recorder->frameCount() > 0; }, 10));
        return *recorder;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    platform::runtime::ManualExecutor main;
    platform::runtime::ThreadPool pool{1};
    std::shared_ptr<platform::runtime::SerialQueue> hardwareQueue =
        std::make_shared<platform::runtime::SerialQueue>("test-hardware");
    std::shared_ptr<platform::runtime::SerialQueue> engineQueue = std::make_shared<platform::runtime::SerialQueue>("test-sounds");
    FrameClock frames{main, main.clock()};
    std::shared_ptr<SoundPackLibrary> library;
    std::shared_ptr<AudioDeviceRouter> router;
    std::shared_ptr<BackgroundSoundPlayer> player;
    std::unique_ptr<platform::audio::OutputEngine> keepAlive;
    std::optional<testsupport::MonitorRecorder> recorder;
    std::unique_ptr<MenuBarPlayer> view;
};

TEST_F(MenuBarPlayerPulseTest, AClickOnThePinkCoverSoundsOnTheNullSinkWithinASecond) {
    // The close callback does nothing, since the test never dismisses the mini player.
    view = std::make_unique<MenuBarPlayer>(*player, *library, frames, [] {});
    view->resize(292, view->sizeHint().height());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Clicking is pointless until the router has connected an output device, which happens on the
    // hardware queue.
    ASSERT_TRUE(pumpUntil([&] { return !router->connected(AudioDeviceDirection::output).empty(); }, 10));
    auto& monitor = listen("null");

    MenuBarCoverButton& pink = *view->covers().at(1);
    ASSERT_EQ(pink.accessibleName(), "Play Pink noise");
    // This frame count marks the click on the recording's own timeline, so it can be compared with
    // the first sounding frame below.
    const std::size_t clicked = monitor.frameCount();
    QTest::mouseClick(&pink, Qt::LeftButton, {}, pink.rect().center());
    // The test waits for two full seconds of audio after the click, with a limit of twenty
    // seconds.
    ASSERT_TRUE(pumpUntil([&] { return monitor.frameCount() >= clicked + 2 * rate; }, 20));
    monitor.stop();

    const auto samples = monitor.samples();
    // With two interleaved channels, samples.size() / 2 is the number of frames recorded, so the
    // next check rules out a sound found only at the end.
    const std::size_t first = testsupport::firstSoundingFrame(samples, 2);
    ASSERT_LT(first, samples.size() / 2);
    // Both values are frame indexes, so a gap under rate means the sound began within one second
    // of the click.
    EXPECT_LT(first - clicked, rate);
    EXPECT_EQ(player->selection(), SoundSelection::noise(NoiseColor::pink));
    // The play button's tooltip flips to "Stop" once a sound is selected and playing.
    EXPECT_EQ(view->findChild<TransportButton*>("menuBarPlayer.play")->toolTip(), "Stop");
    EXPECT_TRUE(pink.isRingVisible());
}

}  // namespace
}  // namespace quenly
