// The main thread's work per file completion of a playing pack (advance the
// track, open the next file, check its format, queue it), beside its anchor
// in the same run: a bare sf_open and sf_close of the same file. Budget: at
// most 1.5x the anchor, and at most 0.05 of a 60 Hz frame (835 us).

#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include "tests/app/CaptureFakes.hpp"
#include "tests/app/sounds/FakeSoundOutputs.hpp"
#include "tests/app/sounds/FakeSoundPacks.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

namespace {

using namespace quenly;
using namespace quenly::testing;

struct PlayingPack {
    PlayingPack() {
        hardware->outputs = {{"speakers", "Speakers", platform::audio::DeviceTransport::builtIn, 1}};
        router = AudioDeviceRouter::create(defaults, hardware, main, true, nonOwning(hardwareQueue));
        packs.install(folder.path(), "tones", SoundPack::Kind::ambient, {{"a", 4800}, {"b", 9600}, {"c", 14400}});
        player = BackgroundSoundPlayer::create(
            *router, packs, defaults,
            {.main = main, .engineQueue = nonOwning(engineQueue), .bind = outputs.binder()});
        player->play(SoundSelection::pack("tones"));
        run();
    }
    ~PlayingPack() {
        player.reset();
        main.stop();
    }
    void run() {
        for (int round = 0; round < 4; ++round) {
            engineQueue.runUntilIdle();
            main.runUntilIdle();
        }
    }
    static std::shared_ptr<platform::runtime::MainExecutor> nonOwning(platform::runtime::ManualExecutor& executor) {
        return {&executor, [](auto*) {}};
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();
    platform::runtime::ManualExecutor main;
    platform::runtime::ManualExecutor engineQueue;
    platform::runtime::ManualExecutor hardwareQueue;
    FakeOutputs outputs{main.clock()};
    FakeSoundPacks packs;
    std::shared_ptr<AudioDeviceRouter> router;
    std::shared_ptr<BackgroundSoundPlayer> player;
};

void completionOnTheMainThread(benchmark::State& state) {
    PlayingPack playing;
    if (playing.outputs.count() != 1) {
        state.SkipWithError("the pack did not start");
        return;
    }
    auto& record = playing.outputs[0];
    std::size_t next = 0;
    for (auto _ : state) {
        record.consume(next++);
        playing.main.runUntilIdle();
    }
    if (record.scheduled.size() != next + 2) state.SkipWithError("a completion queued no file");
}
BENCHMARK(completionOnTheMainThread);

// Anchor: opening and closing one of the pack's files with libsndfile alone.
void bareSfOpenAndClose(benchmark::State& state) {
    testsupport::TemporaryFolder folder;
    FakeSoundPacks packs;
    packs.install(folder.path(), "tones", SoundPack::Kind::ambient, {{"b", 9600}});
    const auto path = packs.installed["tones"][0].string();
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        benchmark::DoNotOptimize(file);
        sf_close(file);
    }
}
BENCHMARK(bareSfOpenAndClose);

}  // namespace
