/*
 * Tests CoordinatorDictationControl on top of a real DictationCoordinator and
 * ModifierMacroMonitor. Key events arrive through FakeKeyboardTap, the services are faked, and a
 * ManualExecutor runs all tasks and time. Each test calls start, drains the executor so the tap
 * connects and the model is prepared, then presses the trigger. It then checks the control's
 * phase, the fake capture's abandoned recordings and the tap's connection state. The cases cover
 * start, sleep and wake in hold and toggle modes, and Escape cancellation followed by stop.
 */
#include "app/CoordinatorDictationControl.hpp"

#include "app/DictationServiceAdapters.hpp"
#include "app/ModifierMacroMonitor.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/FakeKeyboardTap.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;
using platform::input::KeyEvent;
namespace KeyFlags = platform::input::KeyFlags;

namespace {

// The real coordinator and key monitor over a scripted key stream and faked services.
class CoordinatorDictationControlTest : public ::testing::Test {
protected:
    CoordinatorDictationControlTest() {
        // Hold-to-talk is the mode when the coordinator is built. Tests that need toggle behaviour
        // change the setting later, either before start or, as in the Escape test, after it.
        settings->setDictationActivationMode(DictationActivationMode::holdToTalk);
        // Every service passed here is a field whose initializer has already run by the time this
        // body executes. The monitor reaches the coordinator wrapped in MacroMonitorAdapter, and
        // the fake registrar backs the Escape fallback.
        coordinator = DictationCoordinator::create({history, notes, wordUsage, settings, permissions, devices, capture,
                                                    engine, insertion, std::make_shared<MacroMonitorAdapter>(monitor),
                                                    SessionEscapeFallback::create(registrar)},
                                                   executor, executor.clock());
        // The control receives the same monitor the coordinator was given, so both act on one key
        // state.
        control = std::make_unique<CoordinatorDictationControl>(coordinator, monitor);
    }
    // The executor is stopped in the body, before any field is destroyed. Being the first declared
    // field, it is otherwise destroyed last.
    ~CoordinatorDictationControlTest() override { executor.stop(); }

    // Right Ctrl, which stands for the Globe key, goes down or up.
    void trigger(bool down) {
        // A press carries the function flag and a release carries no flags. The timestamp comes
        // from the manual clock, so the monitor measures holds in executor time.
        tap.send(KeyEvent{.type = KeyEvent::Type::flagsChanged,
                          .keyCode = 63,
                          .flags = down ? KeyFlags::function : 0,
                          .timestamp = executor.clock().uptime()});
    }

    // Posted work runs only inside runUntilIdle or advance, which makes each step of a test
    // deterministic.
    ManualExecutor executor;
    testsupport::TemporaryFolder folder;
    platform::runtime::ThreadPool pool{1};
    std::shared_ptr<SettingsStore> settings =
        std::make_shared<SettingsStore>(std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json"));
    std::shared_ptr<HistoryStore> history = std::make_shared<HistoryStore>(folder / "history.json", 500);
    std::shared_ptr<DailyNotesStore> notes = std::make_shared<DailyNotesStore>(
        executor, folder / "daily-notes",
        platform::foundation::Calendar(platform::foundation::Calendar::monday, platform::foundation::TimeZone::fixed(0)),
        std::make_shared<DailyNoteWriter>(executor, pool));
    // The word usage store is seeded with the history's entries, so history must be declared
    // before it, as it is.
    std::shared_ptr<WordUsageStore> wordUsage =
        std::make_shared<WordUsageStore>(folder / "word-usage.json", folder / "token-usage.json", history->entries());
    std::shared_ptr<PermissionService> permissions =
        std::make_shared<PermissionService>(executor, std::make_shared<FakePermissionPlatform>());
    std::shared_ptr<FakeInputDevices> devices = std::make_shared<FakeInputDevices>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>(executor, folder.path());
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>(executor);
    std::shared_ptr<FakeInsertion> insertion = std::make_shared<FakeInsertion>(executor);
    std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
    FakeKeyboardTap tap;
    // The monitor reads the shared settings and listens on the fake tap, using the executor's
    // clock for timing.
    std::shared_ptr<ModifierMacroMonitor> monitor =
        std::make_shared<ModifierMacroMonitor>(*settings, tap, executor, executor.clock());
    std::shared_ptr<DictationCoordinator> coordinator;
    std::unique_ptr<CoordinatorDictationControl> control;
};

}  // namespace

TEST_F(CoordinatorDictationControlTest, StartConnectsTheKeysAndPreparesTheModel) {
    control->start();
    // The checks come after the executor is drained, so they see the state once all work queued by
    // start has run.
    executor.runUntilIdle();
    EXPECT_TRUE(tap.isConnected());
    EXPECT_EQ(engine->preparedModels.size(), 1u);
    EXPECT_EQ(control->phase(), DictationPhase::ready());
}

TEST_F(CoordinatorDictationControlTest, SleepCancelsAHeldDictationAndWakeRebuildsTheTap) {
    control->start();
    executor.runUntilIdle();
    trigger(true);
    // The key stays down while half a second of executor time passes, and the test requires
    // recording before it goes on.
    executor.advance(0.5);
    ASSERT_EQ(control->phase(), DictationPhase::recording());

    // A pause during a held recording drops it. The capture records one abandoned session, the
    // phase leaves recording, and the monitor's fallback suppression flag is clear.
    control->inputSessionWillPause();
    executor.runUntilIdle();
    EXPECT_EQ(capture->abandoned.size(), 1u);
    EXPECT_NE(control->phase(), DictationPhase::recording());
    EXPECT_FALSE(monitor->orderedTapReadiness.shouldSuppressFallback);

    tap.disconnect();  // gone without a word, as a connection lost during sleep may be
    // The count is read after the silent disconnect, so the check shows that resume itself
    // connects once more.
    const int connections = tap.connections;
    control->inputSessionDidResume();
    EXPECT_EQ(tap.connections, connections + 1);
    EXPECT_TRUE(tap.isConnected());
}

TEST_F(CoordinatorDictationControlTest, AToggleRecordingSurvivesSleep) {
    settings->setDictationActivationMode(DictationActivationMode::pressToToggle);
    control->start();
    executor.runUntilIdle();
    // In toggle mode a press-release pair starts recording. Unlike hold mode, the pause below
    // leaves it running and abandons nothing.
    trigger(true);
    trigger(false);
    executor.runUntilIdle();
    ASSERT_EQ(control->phase(), DictationPhase::recording());
    control->inputSessionWillPause();
    executor.runUntilIdle();
    EXPECT_EQ(control->phase(), DictationPhase::recording());
    EXPECT_TRUE(capture->abandoned.empty());
}

TEST_F(CoordinatorDictationControlTest, EscapeArmsThenCancelsAndStopEndsTheKeys) {
    control->start();
    executor.runUntilIdle();
    EXPECT_FALSE(control->requestKeyboardCancellation());  // nothing to cancel
    // The switch to toggle mode comes after start, yet the press-release pair that follows is
    // expected to leave a dictation that Escape can act on.
    settings->setDictationActivationMode(DictationActivationMode::pressToToggle);
    trigger(true);
    trigger(false);
    executor.runUntilIdle();
    // The first Escape during recording returns true. After half a second a second Escape also
    // returns true, and the phase becomes cancelled.
    EXPECT_TRUE(control->requestKeyboardCancellation());
    executor.advance(0.5);
    EXPECT_TRUE(control->requestKeyboardCancellation());
    EXPECT_EQ(control->phase(), DictationPhase::cancelled());

    // A cancelled dictation leaves no daily note commit pending, and stop disconnects the tap.
    EXPECT_FALSE(control->hasPendingDailyNoteCommit());
    control->stop();
    EXPECT_FALSE(tap.isConnected());
}
