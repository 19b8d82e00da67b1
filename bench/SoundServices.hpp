// The background-sound services the Sounds views need, on a manual executor and a fake
// audio device; the player and library go before the executor stops, as in the application.
#pragma once

#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/FrameClock.hpp"
#include "app/SoundPackLibrary.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <memory>

namespace bench {

// Gathers the background-sound services a benchmark needs, all run on one manual executor. The
// sound-pack library and the audio router read shared defaults kept in a settings file inside the
// temporary folder, and the router uses a fake audio device. The player is built on the router and
// the library. Members initialise in declaration order, so the folder exists before the defaults
// and the library, and the executor and pool exist before the services that are given them.
struct SoundServices {
    SoundServices() = default;
    SoundServices(const SoundServices&) = delete;
    SoundServices& operator=(const SoundServices&) = delete;
    // The player is released first because it was built on the library, then the library itself;
    // the executor is stopped only after both are gone.
    ~SoundServices() {
        player.reset();
        library.reset();
        executor.stop();
    }

    testsupport::TemporaryFolder folder;
    platform::runtime::ManualExecutor executor;
    platform::runtime::ThreadPool pool{1};
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    std::shared_ptr<quenly::SoundPackLibrary> library = quenly::SoundPackLibrary::create(
        folder / "SoundPacks", {.main = executor, .workers = pool, .defaults = defaults});
    std::shared_ptr<quenly::AudioDeviceRouter> router = quenly::AudioDeviceRouter::create(
        defaults, std::make_shared<quenly::testing::FakeAudioHardware>(), executor, false);
    std::shared_ptr<quenly::BackgroundSoundPlayer> player = quenly::BackgroundSoundPlayer::create(
        *router, *library, defaults,
        {.main = executor, .engineQueue = std::make_shared<platform::runtime::ManualExecutor>()});
    quenly::FrameClock frames{executor, executor.clock()};
};

}  // namespace bench
