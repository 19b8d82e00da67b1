// The player over fake outputs, a router over fake hardware and packs of
// generated WAV files, on virtual time.
#include "app/BackgroundSoundPlayer.hpp"

#include "app/AudioDeviceRouter.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/SoundSpectrum.hpp"
#include "platform/audio/OutputEngine.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include "tests/app/CaptureFakes.hpp"
#include "tests/app/sounds/FakeSoundOutputs.hpp"
#include "tests/app/sounds/FakeSoundPacks.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenly;
using namespace quenly::testing;
using platform::audio::DeviceInfo;
using platform::audio::DeviceTransport;
using platform::foundation::UserDefaults;
using platform::runtime::ManualExecutor;
using Gain = FakeOutputRecord::Gain;
using namespace std::chrono_literals;

namespace {

// Problem text the player reports for a pack it cannot prepare. The tests below compare problem()
// against it, whatever the cause.
constexpr const char* notDownloaded = "This pack is not downloaded.";

// The 24 steps of a fade that begins at `start`.
std::vector<Gain> fadeSteps(double start, float from, float to, double seconds) {
    // Step i of 24 falls at start + seconds·i/24 with gain from + (to − from)·i/24. For a fade-in
    // from 0 to 0.5 over 0.6 s, step 1 is at start + 0.025 with about 0.0208, and step 24 is at
    // start + 0.6 with 0.5.
    std::vector<Gain> steps;
    for (int i = 1; i <= 24; ++i) {
        // The gain is worked out in float, in this order of operations, because expectGains
        // compares gains exactly. Another order or double arithmetic could differ in the last bit.
        steps.push_back({start + seconds * i / 24, from + ((to - from) * static_cast<float>(i)) / 24.0f});
    }
    return steps;
}

// Checks a run of expected gains that begins at index `first` of the recorded ones. Times get a
// 1e-9 tolerance because they come from divisions in double, while gains must match exactly. The
// ASSERT stops the check before it reads past the end.
void expectGains(const std::vector<Gain>& actual, std::size_t first, const std::vector<Gain>& expected) {
    ASSERT_GE(actual.size(), first + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[first + i].time, expected[i].time, 1e-9) << i;
        EXPECT_EQ(actual[first + i].gain, expected[i].gain) << i;
    }
}

// A player over fake outputs and a router over fake hardware. main, hardwareQueue and engineQueue
// are manual executors, so nothing runs until settle() or main.advance() drives it.
class BackgroundSoundPlayerTest : public ::testing::Test {
protected:
    // Starts each test with one built-in output, "speakers", with device id 1, set as the default.
    BackgroundSoundPlayerTest() {
        hardware->outputs = {{"speakers", "Speakers", DeviceTransport::builtIn, 1}};
        hardware->defaultOutput = "speakers";
    }
    // Releases the player while main is still running and only then stops main. The members are
    // destroyed after this body, so without the explicit reset the player would still exist when
    // main stops.
    ~BackgroundSoundPlayerTest() override {
        player.reset();
        main.stop();
    }

    // Created once and cached. A test that needs the router to read a stored ranking again resets
    // router_ first.
    std::shared_ptr<AudioDeviceRouter> router() {
        if (!router_) router_ = AudioDeviceRouter::create(defaults, hardware, main, true, nonOwning(hardwareQueue));
        return router_;
    }
    // Each call replaces the player with a new one over the same router, library and defaults.
    // random logs every bound to `draws` and always returns 0, so shuffles can be predicted. The
    // clock is main's virtual clock.
    BackgroundSoundPlayer& make() {
        player = BackgroundSoundPlayer::create(*router(), library, defaults,
                                               {.main = main,
                                                .engineQueue = nonOwning(engineQueue),
                                                .bind = outputs.binder(),
                                                .random = [this](std::size_t bound) {
                                                    draws.push_back(bound);
                                                    return std::size_t{0};
                                                },
                                                .clock = nonOwning(main.clock())});
        return *player;
    }
    // A shared_ptr whose deleter does nothing. It lets fixture members be passed where shared
    // ownership is expected; the object must outlive every copy.
    template <class T>
    static std::shared_ptr<T> nonOwning(T& object) {
        return std::shared_ptr<T>(&object, [](T*) {});
    }

    // Runs both queues until neither has work due now.
    void settle() {
        // A fixed six rounds, because work on one queue can post to another; a chain longer than
        // that would stay pending. Only work due now runs, so timed steps still need
        // main.advance().
        for (int round = 0; round < 6; ++round) {
            hardwareQueue.runUntilIdle();
            engineQueue.runUntilIdle();
            main.runUntilIdle();
        }
    }
    void playAndSettle(const SoundSelection& selection) {
        player->play(selection);
        settle();
    }
    // Replaces the fake hardware's outputs through its change call, then settles all three queues.
    void plug(std::vector<DeviceInfo> outputs) {
        hardware->change([&](FakeAudioHardware& h) { h.outputs = std::move(outputs); });
        settle();
    }

    // Writes the pack's generated files under the test folder and registers them in the fake
    // library.
    void install(const std::string& id, SoundPack::Kind kind, const std::vector<TrackFile>& files) {
        library.install(folder.path(), id, kind, files);
    }
    std::optional<std::string> currentTrackID() const {
        // nullopt when the player reports no current track, e.g. for noise or an ambient pack.
        return player->currentTrack() ? std::optional(player->currentTrack()->id) : std::nullopt;
    }

    // Declared first because `defaults` is initialised from its path, and members are initialised
    // in declaration order.
    testsupport::TemporaryFolder folder;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(folder / "settings.json");
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();
    // Must come before `outputs`, which is built from main.clock().
    ManualExecutor main;
    ManualExecutor hardwareQueue;
    ManualExecutor engineQueue;
    FakeOutputs outputs{main.clock()};
    FakeSoundPacks library;
    // Every bound passed to the player's random source, in call order.
    std::vector<std::size_t> draws;
    std::shared_ptr<AudioDeviceRouter> router_;
    std::shared_ptr<BackgroundSoundPlayer> player;
};

const SoundSelection brown = SoundSelection::noise(NoiseColor::brown);
const SoundSelection pink = SoundSelection::noise(NoiseColor::pink);

}  // namespace

// ---- Creation, volume and selection ----

TEST_F(BackgroundSoundPlayerTest, FirstUseTogglesBrownNoiseOnAndStoresIt) {
    // A new player with no stored settings: volume 0.5, no selection. togglePlayback then picks
    // brown noise and stores it.
    make();
    EXPECT_EQ(player->volume(), 0.5);
    EXPECT_FALSE(player->selection());
    player->togglePlayback();
    settle();
    EXPECT_EQ(player->selection(), brown);
    EXPECT_EQ(defaults->data(BackgroundSoundPlayer::selectionKey), R"({"noise":{"_0":"brown"}})");
    ASSERT_EQ(outputs.count(), 1u);
    EXPECT_EQ(outputs[0].deviceID, 1u);
    EXPECT_EQ(outputs[0].uid, "speakers");
    EXPECT_EQ(outputs[0].sourceRate, 48000.0);
    EXPECT_EQ(outputs[0].tapRate, 48000.0);
    EXPECT_TRUE(outputs[0].started);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->outputDeviceName(), "Speakers");
    EXPECT_FALSE(player->problem());
    // One second is past the 0.6 s fade-in, so the gain has reached the volume.
    main.advance(1);
    EXPECT_EQ(outputs[0].gain, 0.5f);

    // Stopping clears isPlaying and the device name at once, before the fade-out has run.
    player->togglePlayback();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->outputDeviceName());
}

TEST_F(BackgroundSoundPlayerTest, AStoredVolumeIsTakenAsItIsUntilSetAndEveryWriteIsClamped) {
    // 1.5 is out of range but is read back unchanged; clamping applies only to writes.
    defaults->setDouble(BackgroundSoundPlayer::volumeKey, 1.5);
    make();
    EXPECT_EQ(player->volume(), 1.5);
    playAndSettle(brown);
    main.advance(1);
    EXPECT_EQ(outputs[0].gain, 1.5f);

    // `announced` is every value observers see: the raw write, then the clamped value when they
    // differ. -0.2 gives -0.2 then 0.0 and stores 0, while 0.25 is announced once.
    struct Case {
        double written;
        std::vector<double> announced;
        double stored;
    };
    const std::vector<Case> cases{
        {-0.2, {-0.2, 0.0}, 0.0},
        {3, {3, 1}, 1},
        {0.25, {0.25}, 0.25},
        {std::numeric_limits<double>::infinity(), {std::numeric_limits<double>::infinity(), 1}, 1},
    };
    for (const auto& c : cases) {
        std::vector<double> announced;
        auto observing = player->subscribeVolume([&](const double& v) { announced.push_back(v); });
        player->setVolume(c.written);
        EXPECT_EQ(announced, c.announced) << c.written;
        EXPECT_EQ(player->volume(), c.stored);
        EXPECT_EQ(defaults->doubleValue(BackgroundSoundPlayer::volumeKey), c.stored);
        // No fade is running after the advance above, so each write reaches the output's gain
        // right away.
        EXPECT_EQ(outputs[0].gain, static_cast<float>(c.stored));
    }

    // Not a number: 0, once.
    std::vector<double> announced;
    auto observing = player->subscribeVolume([&](const double& v) { announced.push_back(v); });
    player->setVolume(std::nan(""));
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_TRUE(std::isnan(announced[0]));
    EXPECT_EQ(announced[1], 0.0);
    EXPECT_EQ(defaults->doubleValue(BackgroundSoundPlayer::volumeKey), 0.0);
}

TEST_F(BackgroundSoundPlayerTest, ASelectionThatCannotBeReadIsNone) {
    // Text that is not JSON, both a noise and a pack key, and an unknown colour each read back as
    // no selection, with no problem shown.
    for (const std::string data : {"not json", R"({"noise":{"_0":"brown"},"pack":{"id":"rain"}})",
                                   R"({"noise":{"_0":"grey"}})"}) {
        defaults->setData(BackgroundSoundPlayer::selectionKey, data);
        make();
        EXPECT_FALSE(player->selection()) << data;
        EXPECT_FALSE(player->problem());
    }
    // A stored pack selection is restored, but creating the player starts no output.
    defaults->setData(BackgroundSoundPlayer::selectionKey, R"({"pack":{"id":"rain"}})");
    make();
    EXPECT_EQ(player->selection(), SoundSelection::pack("rain"));
    EXPECT_EQ(outputs.count(), 0u);
}

TEST_F(BackgroundSoundPlayerTest, AnUninstalledPackShowsItsProblemAndTearsDownRunningNoise) {
    make();
    // The pack "rain" was never installed, so nothing is built and the problem is shown.
    playAndSettle(SoundSelection::pack("rain"));
    EXPECT_EQ(player->problem(), notDownloaded);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(outputs.count(), 0u);

    playAndSettle(brown);
    EXPECT_FALSE(player->problem());
    // With brown playing, the failed pack still stops brown's engine, yet isPlaying stays true
    // until stop(), and stop() keeps the problem text.
    playAndSettle(SoundSelection::pack("rain"));
    EXPECT_EQ(player->problem(), notDownloaded);
    EXPECT_EQ(outputs[0].stops, 1);
    EXPECT_TRUE(player->isPlaying());
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->problem(), notDownloaded);
}

TEST_F(BackgroundSoundPlayerTest, PacksThatCannotBePreparedAreNotDownloaded) {
    // Four ways a pack cannot be prepared: no files, a file flagged unreadable (the fourth field
    // false), an id removed from library.packs, and an id removed from library.installed.
    install("empty", SoundPack::Kind::ambient, {});
    install("unreadable", SoundPack::Kind::ambient, {{"a", 100, 48000, false}, {"b", 200}});
    install("unlisted", SoundPack::Kind::ambient, {{"a", 100}});
    library.packs.erase("unlisted");
    install("notInstalled", SoundPack::Kind::ambient, {{"a", 100}});
    library.installed.erase("notInstalled");
    make();
    for (const std::string id : {"empty", "unreadable", "unlisted", "notInstalled"}) {
        playAndSettle(SoundSelection::pack(id));
        EXPECT_EQ(player->problem(), notDownloaded) << id;
    }
    EXPECT_EQ(outputs.count(), 0u);
}

// ---- Fades ----

TEST_F(BackgroundSoundPlayerTest, EveryFadeIs24EvenStepsInSinglePrecision) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> trigger;
        float from, to;
        double seconds;
    };
    // Fade-in from 0 to 0.5 over 0.6 s, stop from 0.5 to 0 over 0.25 s, duck to 0.125 (a quarter
    // of 0.5) over 0.3 s, and unduck back over 0.8 s.
    const std::vector<Case> cases{
        {"fade-in", [] {}, [this] { player->play(brown); settle(); }, 0.0f, 0.5f, 0.6},
        {"stop", [this] { playAndSettle(brown); main.advance(1); }, [this] { player->stop(); }, 0.5f, 0.0f, 0.25},
        {"duck", [this] { playAndSettle(brown); main.advance(1); }, [this] { player->setDucked(true); }, 0.5f, 0.125f, 0.3},
        {"unduck",
         [this] {
             // Ducking before playing makes the fade-in end at 0.125, which is where the unduck
             // starts.
             player->setDucked(true);
             playAndSettle(brown);
             main.advance(1);
         },
         [this] { player->setDucked(false); }, 0.125f, 0.5f, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new player for each case. `outputs` keeps growing across cases, so the case's engine
        // is outputs.last().
        make();
        c.setUp();
        const auto before = outputs.count();
        c.trigger();
        const auto& record = outputs.last();
        // When the trigger built a new output, its gains begin with the build's 0, so the fade
        // starts at index 1. Otherwise the fade's steps follow the gains already recorded.
        const std::size_t first = outputs.count() > before ? 1 : record.gains.size();  // after a build's 0
        // Virtual time has not moved since the trigger, so the fade's steps are measured from this
        // instant.
        const double start = main.clock().uptime();
        // Half a second past the fade's end also shows that no steps follow the 24th.
        main.advance(c.seconds + 0.5);
        EXPECT_EQ(record.gains.size(), first + 24);
        expectGains(record.gains, first, fadeSteps(start, c.from, c.to, c.seconds));
        // Stopping and settling leaves no running engine for the next case.
        player->stop();
        main.advance(1);
        settle();
    }
}

TEST_F(BackgroundSoundPlayerTest, TheTearDownFollowsTheStopsFadeOut) {
    make();
    playAndSettle(brown);
    main.advance(1);
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->outputDeviceName());
    // 0.24 s is still inside the 0.25 s fade-out, so the engine is not stopped yet. The extra 0.02
    // s passes its end, and then the engine stops once.
    main.advance(0.24);
    settle();
    EXPECT_EQ(outputs[0].stops, 0);
    main.advance(0.02);
    settle();
    EXPECT_EQ(outputs[0].stops, 1);
    // After the tear-down the spectrum reads as 28 bands of zero.
    EXPECT_EQ(player->spectrum().bands(), std::vector<float>(28, 0.0f));
}

TEST_F(BackgroundSoundPlayerTest, AVolumeChangeDuringAFadeWaitsForItsEnd) {
    make();
    playAndSettle(brown);
    // Halfway through the 0.6 s fade-in.
    main.advance(0.3);
    const auto gainsBefore = outputs[0].gains.size();
    // The new volume is stored at once, but no gain is written to the output while the fade runs.
    player->setVolume(0.8);
    EXPECT_EQ(outputs[0].gains.size(), gainsBefore);
    EXPECT_EQ(defaults->doubleValue(BackgroundSoundPlayer::volumeKey), 0.8);
    // At 0.7 s the fade has ended. The gain is the fade's 0.5, not the 0.8 written during it, and
    // the next write applies directly.
    main.advance(0.4);
    EXPECT_EQ(outputs[0].gain, 0.5f);  // the fade's own target
    player->setVolume(0.7);
    EXPECT_EQ(outputs[0].gain, 0.7f);
}

TEST_F(BackgroundSoundPlayerTest, StopDuringTheFadeInFadesOutFromTheLevelReached) {
    make();
    playAndSettle(brown);
    // Step 12 of 24 falls at start + 0.6·12/24 = 0.3 s. The extra 1e-9 makes that step due despite
    // rounding, and its gain is 0.5·12/24 = 0.25.
    main.advance(0.3 + 1e-9);
    const float reached = outputs[0].gain;
    EXPECT_EQ(reached, 0.25f);
    // The stop fades out from 0.25, the level reached, over the usual 0.25 s.
    player->stop();
    const auto first = outputs[0].gains.size();
    const double start = main.clock().uptime();
    main.advance(0.5);
    expectGains(outputs[0].gains, first, fadeSteps(start, reached, 0.0f, 0.25));
    EXPECT_EQ(outputs[0].gains.size(), first + 24);
}

TEST_F(BackgroundSoundPlayerTest, PlayDuringAStopsFadeOutReplacesItAndItsTearDownNeverRuns) {
    make();
    playAndSettle(brown);
    main.advance(1);
    player->stop();
    // 0.1 s into the 0.25 s fade-out, playing pink stops the old engine at once. The old engine's
    // recorded gains then stop growing, and no later tear-down stops the new one.
    main.advance(0.1);
    playAndSettle(pink);
    EXPECT_EQ(outputs[0].stops, 1);
    const auto oldGains = outputs[0].gains.size();
    main.advance(2);
    settle();
    EXPECT_EQ(outputs[0].gains.size(), oldGains);
    ASSERT_EQ(outputs.count(), 2u);
    EXPECT_EQ(outputs[1].stops, 0);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(outputs[1].gain, 0.5f);
}

TEST_F(BackgroundSoundPlayerTest, DuckingWhileStoppedOnlyChangesTheNextFadeIn) {
    make();
    // Ducking while stopped builds no output; it only lowers the next fade-in's target.
    player->setDucked(true);
    EXPECT_TRUE(player->isDucked());
    EXPECT_EQ(outputs.count(), 0u);
    playAndSettle(brown);
    main.advance(1);
    EXPECT_EQ(outputs[0].gain, 0.125f);
    const auto gains = outputs[0].gains.size();
    // Setting the same ducked state again records no new gain.
    player->setDucked(true);  // unchanged: nothing
    main.advance(1);
    EXPECT_EQ(outputs[0].gains.size(), gains);
}

// ---- Routing and configuration ----

TEST_F(BackgroundSoundPlayerTest, TheSoundFollowsTheOutputDevices) {
    const DeviceInfo speakers{"speakers", "Speakers", DeviceTransport::builtIn, 1};
    const DeviceInfo headphones{"headphones", "Headphones", DeviceTransport::usb, 2};
    const DeviceInfo hdmi{"hdmi", "HDMI", DeviceTransport::other, 3};
    // A ranking entry made from a device, marked allowed, with its transport given as other.
    const auto preference = [](const DeviceInfo& device) {
        return AudioDevicePreference{device.uid, device.name, AudioDeviceTransport::other, true};
    };
    // `engines` counts outputs built during the case, and `uid` names the device of the engine
    // expected to play at the end.
    struct Case {
        const char* name;
        std::optional<AudioDeviceRanking> stored;
        std::function<void()> change;
        std::size_t engines;
        bool playing;
        std::optional<std::string> problem;
        std::optional<std::string> uid;  // of the engine now playing
    };
    // Without a stored ranking, losing speakers stops the sound. A stored ranking that puts
    // headphones first moves the sound there when they appear. Disallowing the only output stops
    // the sound. Adding hdmi leaves it on speakers.
    const std::vector<Case> cases{
        {"unplugged", std::nullopt, [&] { plug({headphones}); }, 1, false,
         "Stopped because the output device disconnected.", std::nullopt},
        {"higher-ranked plugged in", AudioDeviceRanking{{preference(headphones), preference(speakers)}},
         [&] { plug({speakers, headphones}); }, 2, true, std::nullopt, "headphones"},
        {"only output disallowed", std::nullopt,
         [&] {
             router_->setAllowed(false, "speakers", AudioDeviceDirection::output);
             settle();
         },
         1, false, "No allowed speaker or headphones are connected. Check Settings, Devices.", std::nullopt},
        {"same device still first", std::nullopt, [&] { plug({speakers, hdmi}); }, 1, true, std::nullopt, "speakers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the stored ranking and then stores its own. The router is recreated so
        // that it reads this ranking over the single speakers device.
        defaults->remove(AudioDeviceRouter::outputRankingKey);
        if (c.stored) defaults->setData(AudioDeviceRouter::outputRankingKey, c.stored->encoded());
        hardware->outputs = {speakers};
        router_.reset();
        make();
        settle();
        const auto base = outputs.count();
        playAndSettle(brown);
        // Lets the fade-in finish before the change.
        main.advance(1);
        c.change();
        main.advance(1);
        settle();
        EXPECT_EQ(outputs.count() - base, c.engines);
        EXPECT_EQ(player->isPlaying(), c.playing);
        EXPECT_EQ(player->problem(), c.problem);
        if (c.uid) {
            EXPECT_EQ(outputs.last().uid, *c.uid);
            EXPECT_EQ(outputs.last().stops, 0);
            EXPECT_EQ(player->outputDeviceName(), *c.uid == "speakers" ? "Speakers" : "Headphones");
        } else {
            EXPECT_EQ(outputs.last().stops, 1);
        }
        // The first engine is stopped in every case except the one that stays on speakers.
        EXPECT_EQ(outputs[base].stops, c.uid == "speakers" ? 0 : 1);
    }
}

TEST_F(BackgroundSoundPlayerTest, TheDeviceNamedIsTheOneBoundEvenWhenTheRankingChangesDuringTheBuild) {
    hardware->outputs = {{"speakers", "Speakers", DeviceTransport::builtIn, 1},
                         {"headphones", "Headphones", DeviceTransport::usb, 2}};
    make();
    // The ranking moves before anything is settled, so the change comes while the engine is still
    // being built.
    player->play(brown);
    router_->move("headphones", -1, AudioDeviceDirection::output);
    settle();
    // The change came before the engine was bound: the player names the device it bound.
    ASSERT_EQ(outputs.count(), 1u);
    EXPECT_EQ(outputs[0].uid, "speakers");
    EXPECT_EQ(player->outputDeviceName(), "Speakers");
}

TEST_F(BackgroundSoundPlayerTest, NoOutputAtTheStartShowsTheRoutingError) {
    hardware->outputs = {};
    make();
    playAndSettle(brown);
    // With no output at all, the router's error becomes the problem and no output is built.
    EXPECT_EQ(player->problem(), "No speaker or headphones are connected.");
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(outputs.count(), 0u);
}

TEST_F(BackgroundSoundPlayerTest, AConfigurationChangeRestartsOnlyWhilePlaying) {
    make();
    playAndSettle(brown);
    // While playing, a configuration change builds a second engine and stops the first.
    outputs[0].configurationChanged();
    settle();
    ASSERT_EQ(outputs.count(), 2u);
    EXPECT_EQ(outputs[0].stops, 1);
    EXPECT_TRUE(player->isPlaying());

    main.advance(1);
    player->stop();
    // A change during the fade-out or after the tear-down builds nothing, so the count stays at
    // two.
    outputs[1].configurationChanged();  // during the fade-out
    settle();
    main.advance(1);
    settle();
    outputs[1].configurationChanged();  // after the tear-down
    settle();
    EXPECT_EQ(outputs.count(), 2u);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(BackgroundSoundPlayerTest, AFailedRestartKeepsPlayingWithItsProblem) {
    make();
    playAndSettle(brown);
    // Binding fails only for the restart, so playback continues and the error's text becomes the
    // problem.
    outputs.bindFailure = [] { throw platform::audio::OutputEngineError("Cannot find the output device \"speakers\"."); };
    outputs[0].configurationChanged();
    settle();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->problem(), "Cannot find the output device \"speakers\".");
}

TEST_F(BackgroundSoundPlayerTest, AFailedBuildShowsItsOwnTextOrAGeneralOne) {
    struct Case {
        const char* name;
        std::function<void()> bindFailure, startFailure;
        double rate;
        std::string problem;
    };
    // An OutputEngineError shows its own text. A time-out or any other exception shows the general
    // text, and an infinite sample rate shows the format text.
    const std::vector<Case> cases{
        {"bind", [] { throw platform::audio::OutputEngineError("Cannot find the output device \"speakers\"."); }, {},
         48000, "Cannot find the output device \"speakers\"."},
        {"start", {}, [] { throw platform::audio::OutputEngineError("Cannot start the output device."); }, 48000,
         "Cannot start the output device."},
        {"time-out", {}, [] { throw platform::audio::OutputEngineTimeout("The sound server did not answer."); }, 48000,
         "The sound could not start."},
        {"other", [] { throw std::bad_alloc(); }, {}, 48000, "The sound could not start."},
        {"rate", {}, {}, std::numeric_limits<double>::infinity(), "This output device's format is not supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure hooks and the rate stay set on `outputs` for the next make(). The "rate"
        // case clears both hooks.
        outputs.bindFailure = c.bindFailure;
        outputs.startFailure = c.startFailure;
        outputs.sampleRate = c.rate;
        make();
        playAndSettle(brown);
        EXPECT_EQ(player->problem(), c.problem);
        EXPECT_FALSE(player->isPlaying());
        EXPECT_FALSE(player->outputDeviceName());
    }
}

TEST_F(BackgroundSoundPlayerTest, NoiseOnAnOutputWithoutARateRunsAt48kHz) {
    // A rate of 0, a negative rate or NaN falls back to 48000, while 44100 is used as it is. NaN
    // fails the == test, so 48000 is expected for it.
    for (const double rate : {0.0, -1.0, std::nan(""), 44100.0}) {
        outputs.sampleRate = rate;
        make();
        playAndSettle(brown);
        EXPECT_EQ(outputs.last().sourceRate, rate == 44100.0 ? 44100.0 : 48000.0) << rate;
    }
}

TEST_F(BackgroundSoundPlayerTest, OfTwoQuickPlaysOnlyTheSecondEngineBecomesCurrent) {
    make();
    // Two plays before anything runs build two engines. The first is stopped and never fades in.
    player->play(brown);
    player->play(pink);
    settle();
    ASSERT_EQ(outputs.count(), 2u);
    EXPECT_EQ(outputs[0].stops, 1);
    EXPECT_EQ(outputs[1].stops, 0);
    main.advance(1);
    EXPECT_EQ(outputs[0].gains.size(), 1u);  // only the build's 0
    EXPECT_EQ(outputs[1].gain, 0.5f);
}

TEST_F(BackgroundSoundPlayerTest, APlayerThatGoesAwayStopsItsEngineOnTheQueue) {
    make();
    playAndSettle(brown);
    // Releasing the player stops nothing right away; the stop waits on engineQueue until that
    // queue runs.
    player.reset();
    EXPECT_EQ(outputs[0].stops, 0);
    engineQueue.runUntilIdle();
    EXPECT_EQ(outputs[0].stops, 1);
}

TEST_F(BackgroundSoundPlayerTest, SpectrumLevelsArrivingAfterATearDownAreStillShown) {
    make();
    playAndSettle(brown);
    // The tap is copied before the tear-down so that levels can still be fed through it
    // afterwards.
    const auto tap = outputs[0].tap;
    player->stop();
    main.advance(1);
    settle();
    EXPECT_EQ(player->spectrum().bands(), std::vector<float>(28, 0.0f));
    // A generated tone of 1024 frames; running main delivers its levels, which light band 15 even
    // after the tear-down.
    const auto tone = testing_audio::interleavedTone(1, 48000, 1024, 1000);
    tap(tone.data(), 1024);
    main.runUntilIdle();
    EXPECT_GT(player->spectrum().bands()[15], 0.1f);
}

TEST_F(BackgroundSoundPlayerTest, BuildsAndStopsRunOnTheEngineQueueNeverOnTheMainThread) {
    // A real serial queue on its own thread, so the thread ids recorded by the fake outputs can be
    // compared with the test's thread.
    platform::runtime::SerialQueue queue("sounds-test");
    player = BackgroundSoundPlayer::create(*router(), library, defaults,
                                           {.main = main, .engineQueue = nonOwning(queue), .bind = outputs.binder()});
    player->play(brown);
    // The build runs on the other thread, so main is pumped until the player reports playing.
    main.runUntil([&] { return player->isPlaying(); });
    player->stop();
    main.advance(1);
    // The stop happens on the other thread, so the test polls for it.
    EXPECT_TRUE(testsupport::eventually([&] { return outputs[0].stops == 1; }, 10s));
    const auto mainThread = std::this_thread::get_id();
    EXPECT_NE(outputs[0].boundOn, mainThread);
    EXPECT_NE(outputs[0].startedOn, mainThread);
    EXPECT_NE(outputs[0].stoppedOn, mainThread);
}

// ---- Pack playlists ----

TEST_F(BackgroundSoundPlayerTest, AnAmbientPackPlaysInOrderTwoFilesAheadAndLoops) {
    // Ambient files play in pack order with two scheduled ahead. Each completion adds the next
    // file and wraps after c, so four completions give six scheduled.
    install("forest", SoundPack::Kind::ambient, {{"a", 100}, {"b", 200}, {"c", 300}});
    make();
    playAndSettle(SoundSelection::pack("forest"));
    ASSERT_EQ(outputs.count(), 1u);
    auto& engine = outputs[0];
    EXPECT_EQ(engine.playerFormat, platform::audio::AudioFormat::standard(48000, 2));
    EXPECT_EQ(engine.tapRate, 48000.0);
    EXPECT_EQ(engine.scheduledLengths(), (std::vector<std::int64_t>{100, 200}));
    for (std::size_t n = 0; n < 4; ++n) {
        engine.consume(n);
        settle();
    }
    EXPECT_EQ(engine.scheduledLengths(), (std::vector<std::int64_t>{100, 200, 300, 100, 200, 300}));
    EXPECT_FALSE(player->currentTrack());
    EXPECT_FALSE(player->canSkip());
    // An ambient pack has no current track, cannot skip and draws no random numbers.
    EXPECT_TRUE(draws.empty());
}

TEST_F(BackgroundSoundPlayerTest, AMusicPackIsShuffledAndItsTrackFollowsTheCompletions) {
    install("mix", SoundPack::Kind::music, {{"a", 100}, {"b", 200}, {"c", 300}});
    make();
    playAndSettle(SoundSelection::pack("mix"));
    // Three tracks give draws with bounds 3 then 2, and the zero draws order them b, c, a.
    EXPECT_EQ(draws, (std::vector<std::size_t>{3, 2}));  // Fisher-Yates; each draw 0 moves the first to the end
    auto& engine = outputs[0];
    EXPECT_EQ(engine.scheduledLengths(), (std::vector<std::int64_t>{200, 300}));
    EXPECT_EQ(currentTrackID(), "b");
    std::vector<std::optional<std::string>> heard;
    // Each completion advances the current track to the next file in the shuffled order and
    // schedules one more, wrapping back to b.
    for (std::size_t n = 0; n < 3; ++n) {
        engine.consume(n);
        settle();
        heard.push_back(currentTrackID());
    }
    EXPECT_EQ(heard, (std::vector<std::optional<std::string>>{"c", "a", "b"}));
    EXPECT_EQ(engine.scheduledLengths(), (std::vector<std::int64_t>{200, 300, 100, 200, 300}));
    EXPECT_TRUE(player->canSkip());
}

TEST_F(BackgroundSoundPlayerTest, AFileOfAnotherFormatIsSkippedAtEachTurn) {
    // b has a rate of 44100 against the output's 48000, so each pass over the list skips it.
    install("forest", SoundPack::Kind::ambient, {{"a", 100}, {"b", 200, 44100}, {"c", 300}});
    make();
    playAndSettle(SoundSelection::pack("forest"));
    auto& engine = outputs[0];
    for (std::size_t n = 0; n < 3; ++n) {
        engine.consume(n);
        settle();
    }
    EXPECT_EQ(engine.scheduledLengths(), (std::vector<std::int64_t>{100, 300, 100, 300, 100}));
}

TEST_F(BackgroundSoundPlayerTest, AnUnschedulableFirstEntryStaysTheTrackUntilTheFirstCompletion) {
    // b is flagged unreadable. It stays the current track although c and a are scheduled, until
    // the first completion moves the track to a.
    install("mix", SoundPack::Kind::music, {{"a", 100}, {"b", 200, 48000, false}, {"c", 300}});
    make();
    playAndSettle(SoundSelection::pack("mix"));  // shuffled to b, c, a
    auto& engine = outputs[0];
    EXPECT_EQ(engine.scheduledLengths(), (std::vector<std::int64_t>{300, 100}));
    EXPECT_EQ(currentTrackID(), "b");
    engine.consume(0);
    settle();
    EXPECT_EQ(currentTrackID(), "a");
}

TEST_F(BackgroundSoundPlayerTest, APlaylistWithoutASchedulableFilePlaysNothingWhileCountingAsPlaying) {
    install("one", SoundPack::Kind::music, {{"a", 100}});
    make();
    // The file is removed after play() but before anything is settled, so the build finds nothing
    // to schedule.
    player->play(SoundSelection::pack("one"));
    std::filesystem::remove(library.installed["one"][0]);
    settle();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(outputs[0].scheduled.empty());
    EXPECT_EQ(currentTrackID(), "a");
}

TEST_F(BackgroundSoundPlayerTest, AOneTrackPackRepeatsItsFile) {
    install("one", SoundPack::Kind::music, {{"a", 100}});
    make();
    playAndSettle(SoundSelection::pack("one"));
    // A single file is scheduled again after each completion: two ahead plus one gives three.
    outputs[0].consume(0);
    settle();
    EXPECT_EQ(outputs[0].scheduledLengths(), (std::vector<std::int64_t>{100, 100, 100}));
    EXPECT_EQ(currentTrackID(), "a");
    EXPECT_FALSE(player->canSkip());
}

TEST_F(BackgroundSoundPlayerTest, ATrackRowStartsWithItsTrackAndTheOthersShuffled) {
    install("mix", SoundPack::Kind::music, {{"a", 100}, {"b", 200}, {"c", 300}, {"d", 400}});
    make();
    struct Case {
        const char* startingAt;
        std::vector<std::int64_t> firstTwo;
        const char* track;
    };
    // The others, shuffled by draws of 0, move their first to the end.
    const std::vector<Case> cases{
        {"c", {300, 200}, "c"},       // c, then b d a
        {"nope", {200, 300}, "b"},    // not in the pack: the shuffled others alone
    };
    for (const auto& c : cases) {
        player->play("mix", c.startingAt);
        settle();
        EXPECT_EQ(outputs.last().scheduledLengths(), c.firstTwo) << c.startingAt;
        EXPECT_EQ(currentTrackID(), c.track);
        EXPECT_EQ(player->selection(), SoundSelection::pack("mix"));
    }
    // An id that is not a pack leaves the selection unchanged.
    player->play("unknown", "a");
    EXPECT_EQ(player->selection(), SoundSelection::pack("mix"));
}

TEST_F(BackgroundSoundPlayerTest, SkipRestartsAtTheNextTrackAndWrapsAround) {
    install("mix", SoundPack::Kind::music, {{"a", 100}, {"b", 200}, {"c", 300}});
    make();
    // Each skip builds a new engine starting at the next track. Three skips wrap back to b, so the
    // count is four engines, ending with b and c scheduled.
    playAndSettle(SoundSelection::pack("mix"));  // b, c, a
    std::vector<std::optional<std::string>> tracks;
    for (int skip = 0; skip < 3; ++skip) {
        player->skipToNextTrack();
        settle();
        tracks.push_back(currentTrackID());
    }
    EXPECT_EQ(tracks, (std::vector<std::optional<std::string>>{"c", "a", "b"}));
    EXPECT_EQ(outputs.count(), 4u);
    EXPECT_EQ(outputs.last().scheduledLengths(), (std::vector<std::int64_t>{200, 300}));
    // A skip stops the old engine at once, without a fade-out.
    EXPECT_EQ(outputs[0].gains.size(), 1u);
    EXPECT_EQ(outputs[0].stops, 1);
}

TEST_F(BackgroundSoundPlayerTest, CanSkipOnlyWhilePlayingATrackOfSeveral) {
    install("mix", SoundPack::Kind::music, {{"a", 100}, {"b", 200}});
    install("one", SoundPack::Kind::music, {{"a", 100}});
    install("forest", SoundPack::Kind::ambient, {{"a", 100}, {"b", 200}});
    make();
    // Skipping restarts whenever a track is heard, even the only one.
    struct Case {
        SoundSelection selection;
        bool stopped;
        bool canSkip;
        bool skipRestarts;
    };
    // mix playing can skip, and skipping restarts it; once stopped it can do neither. one cannot
    // skip, but a skip still restarts it. forest and noise can do neither.
    const std::vector<Case> cases{
        {SoundSelection::pack("mix"), false, true, true},     {SoundSelection::pack("mix"), true, false, false},
        {SoundSelection::pack("one"), false, false, true},    {SoundSelection::pack("forest"), false, false, false},
        {brown, false, false, false},
    };
    for (const auto& c : cases) {
        // The same player is reused, so each case replaces what the previous case was playing.
        playAndSettle(c.selection);
        if (c.stopped) player->stop();
        EXPECT_EQ(player->canSkip(), c.canSkip) << c.selection.storageKey() << c.stopped;
        const auto engines = outputs.count();
        player->skipToNextTrack();
        settle();
        EXPECT_EQ(outputs.count(), engines + (c.skipRestarts ? 1 : 0)) << c.selection.storageKey() << c.stopped;
    }
}

TEST_F(BackgroundSoundPlayerTest, ARestartAfterAConfigurationChangeShufflesAnew) {
    install("mix", SoundPack::Kind::music, {{"a", 100}, {"b", 200}, {"c", 300}});
    make();
    // Starting at c shuffles only the two others: one draw.
    player->play("mix", "c");
    settle();
    EXPECT_EQ(draws.size(), 1u);  // the two others
    // The restart shuffles the whole pack, two more draws, and its first track becomes b.
    outputs[0].configurationChanged();
    settle();
    EXPECT_EQ(draws.size(), 3u);  // no order requested: the whole pack
    EXPECT_EQ(currentTrackID(), "b");
}

TEST_F(BackgroundSoundPlayerTest, APackInstalledInTheLibrarysFolderPlaysFromThere) {
    const auto packsFolder = folder / "SoundPacks";
    install("forest", SoundPack::Kind::ambient, {{"a", 100}, {"b", 200}});
    std::filesystem::create_directories(packsFolder / "forest");
    const auto& urls = library.installed["forest"];
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // The files are moved into the library's folder under the names the pack lists, and
        // pack.json is written next to them.
        std::filesystem::rename(urls[i], packsFolder / "forest" / library.packs["forest"].tracks[i].file);
    }
    platform::foundation::FileSystem::writeFileAtomically(packsFolder / "forest" / "pack.json",
                                                          encodeSoundPack(library.packs["forest"]));
    platform::runtime::ThreadPool workers{1};
    // A real library with one worker thread reads the folder on the manual main executor.
    const auto installed = SoundPackLibrary::create(packsFolder, {.main = main, .workers = workers, .defaults = defaults});
    player = BackgroundSoundPlayer::create(*router(), *installed, defaults,
                                           {.main = main, .engineQueue = nonOwning(engineQueue), .bind = outputs.binder()});
    playAndSettle(SoundSelection::pack("forest"));
    EXPECT_FALSE(player->problem());
    EXPECT_EQ(outputs.last().scheduledLengths(), (std::vector<std::int64_t>{100, 200}));
    // The player was created over `installed`, a local destroyed at the end of the test, while the
    // player itself is a fixture member, so it is released first.
    player.reset();
}
