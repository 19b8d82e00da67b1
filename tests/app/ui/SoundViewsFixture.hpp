/*
 * Sets up the Sounds views' services and the order in which tests bring them up. The constructor
 * gives the fake hardware a single default output, points the pack base URL in defaults at the
 * loopback hub, and turns motion on. A test writes any installed packs with install(), then calls
 * start(), which builds the library, the router and finally the player over both. From then on,
 * settle() pumps the three manual queues and Qt's events after each action. The destructor
 * releases the player and the library before the executor stops, while the objects they were given
 * without ownership still exist.
 */
#pragma once

// The Sounds views' services: the real player over fake outputs and fake audio hardware, the
// real library over a temporary packs folder (installed packs of generated WAV files) and the
// loopback hub as its catalog source, and the frame clock, all on one manual executor.

#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/FrameClock.hpp"
#include "app/SoundPackLibrary.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/app/sounds/FakeSoundOutputs.hpp"
#include "tests/app/ui/UiTestSupport.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quenly::testing {

class SoundViewsTest : public UiTest {
protected:
    // Motion is forced on so that spring animations run on virtual time, whatever the system
    // prefers.
    SoundViewsTest() {
        platform::ui::ReduceMotion::setOverride(false);
        // The single output is the built-in speakers, which are also the default.
        hardware->outputs = {{"speakers", "Speakers", platform::audio::DeviceTransport::builtIn, 1}};
        hardware->defaultOutput = "speakers";
        // Set before start() creates the library from these defaults.
        defaults->setString("soundPackBaseURL", hub.baseUrl() + "/sounds/");
    }
    ~SoundViewsTest() override {
        // The player goes first, then the library, while the executors and fakes they hold through
        // nonOwning pointers are still alive.
        player.reset();
        library.reset();
        executor.stop();
        platform::ui::ReduceMotion::setOverride(std::nullopt);
    }

    // A pack of one-second tones written into the packs folder as installed. Call before
    // `start()`, which reads the folder.
    SoundPack install(const std::string& id, SoundPack::Kind kind, const std::vector<std::string>& trackIDs) {
        // Titles and summary derive from the id, and tracks are added below.
        SoundPack pack{id, id + " title", id + " summary", kind, "leaf", {}};
        std::filesystem::create_directories(folder / "SoundPacks" / id);
        for (const auto& trackID : trackIDs) {
            SoundPackTrack track;
            track.id = trackID;
            track.title = trackID + " title";
            track.artist = trackID + " artist";
            track.file = trackID + ".wav";
            track.seconds = 1;
            // A stereo float WAV of 48000 frames at 48000 Hz, which is exactly the one second
            // recorded in seconds, holding a 440 Hz tone.
            testing_audio::writeAudioFile(folder / "SoundPacks" / id / track.file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                                          48000, testing_audio::interleavedTone(2, 48000, 48000, 440));
            pack.tracks.push_back(track);
        }
        // The manifest is written after the audio files, so every track it lists already exists.
        // The pack is returned so a test can serve it in the catalog.
        platform::foundation::FileSystem::writeFileAtomically(folder / "SoundPacks" / id / "pack.json",
                                                              encodeSoundPack(pack));
        return pack;
    }

    void start() {
        // Built first, because the player below is created over the library.
        library = SoundPackLibrary::create(folder / "SoundPacks", {.main = executor, .workers = pool, .defaults = defaults});
        // The router posts hardware work to hardwareQueue, which the fixture owns and settle()
        // runs.
        router = AudioDeviceRouter::create(defaults, hardware, executor, true, nonOwning(hardwareQueue));
        player = BackgroundSoundPlayer::create(*router, *library, defaults,
                                               {.main = executor,
                                                .engineQueue = nonOwning(engineQueue),
                                                .bind = outputs.binder(),
                                                .random = [](std::size_t) { return std::size_t{0}; },
                                                .clock = nonOwning(executor.clock())});
        // Lets start-up work finish before the test goes on.
        settle();
    }

    // Runs every queue until none has work due now, then lets the views redraw.
    void settle() {
        // Six fixed rounds carry work that one queue posts to another. A chain with more hand-offs
        // than that stays queued.
        for (int round = 0; round < 6; ++round) {
            hardwareQueue.runUntilIdle();
            engineQueue.runUntilIdle();
            executor.runUntilIdle();
        }
        // Qt events run last, so the views repaint after the model work above.
        QCoreApplication::processEvents();
    }
    void play(const SoundSelection& selection) {
        player->play(selection);
        settle();
    }

    // Wraps a fixture member in a shared_ptr with a no-op deleter. The object must outlive every
    // copy, which is why the destructor releases the player first.
    template <class T>
    static std::shared_ptr<T> nonOwning(T& object) {
        return std::shared_ptr<T>(&object, [](T*) {});
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder folder;
    // Initialised from folder, which is declared above it and so already exists.
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();
    platform::runtime::ManualExecutor executor;
    platform::runtime::ManualExecutor hardwareQueue;
    platform::runtime::ManualExecutor engineQueue;
    // A pool of one worker thread, passed to the library as its workers.
    platform::runtime::ThreadPool pool{1};
    // Both run on the main executor's virtual clock, so advance() drives frames and fake output
    // time.
    FrameClock frames{executor, executor.clock()};
    FakeOutputs outputs{executor.clock()};
    // These stay null until start().
    std::shared_ptr<SoundPackLibrary> library;
    std::shared_ptr<AudioDeviceRouter> router;
    std::shared_ptr<BackgroundSoundPlayer> player;
};

}  // namespace quenly::testing
