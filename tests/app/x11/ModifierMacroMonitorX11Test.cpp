// The key monitor on the test display: keys sent with XTest (counted as physical here) from
// the test's own connection, and a second client's focused window that records what reaches it.
#include "tests/platform/input/X11TestSupport.hpp"

#include "app/ModifierMacroMonitor.hpp"
#include "platform/input/X11KeyboardTap.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/app/FakeTriggerKeySettings.hpp"

using namespace quenly;
using namespace platform::input::testing;
using Press = FocusedWindow::Press;

namespace {

// The display's tap, keeping the modifier flags of the last event the monitor was handed.
class ObservedTap final : public platform::input::KeyboardTap {
public:
    explicit ObservedTap(platform::input::KeyboardTap& tap) : tap_(tap) {}
    bool isTrusted() override { return tap_.isTrusted(); }
    bool connect(Handler handler) override {
        return tap_.connect([this, handler = std::move(handler)](const platform::input::KeyEvent& event) {
            handler(event);
            lastFlags = event.flags;
        });
    }
    void disconnect() override { tap_.disconnect(); }
    bool isConnected() const override { return tap_.isConnected(); }
    void setGrabs(std::vector<platform::input::KeyChord> grabbed, std::vector<platform::input::KeyChord> claimed) override {
        tap_.setGrabs(std::move(grabbed), std::move(claimed));
    }
    platform::runtime::Subscription holdGrab(platform::input::KeyChord chord, std::function<void()> onPress) override {
        return tap_.holdGrab(chord, std::move(onPress));
    }

    std::uint64_t lastFlags = 0;  // on the executor's thread, as the monitor's handler runs

private:
    platform::input::KeyboardTap& tap_;
};

struct MonitorOnDisplay {
    platform::runtime::ManualExecutor executor;
    quenly::testing::FakeTriggerKeySettings settings;
    platform::input::X11KeyboardTap tap{executor, {std::set<int>{}}};
    ObservedTap observed{tap};
    ModifierMacroMonitor monitor{settings, observed, executor, executor.clock()};
    std::vector<std::string> log;

    MonitorOnDisplay() {
        auto bindings = settings.bindings.value();
        bindings.add(GlobeChordAction::toggleDictation, {40, MacroModifiers::shift | MacroModifiers::command}, "u");
        settings.bindings.set(bindings);
        monitor.onToggleDictation = [this] { log.push_back("toggle"); };
        monitor.onCopyLast = [this] { log.push_back("copy"); };
        monitor.start();
        settle();
    }
    // Runs what the tap posted, then waits until the grabs asked for so far are in place.
    void settle() {
        bool applied = false;
        executor.runUntilIdle();
        tap.whenGrabsApplied([&] { applied = true; });
        EXPECT_TRUE(eventually([&] {
            executor.runUntilIdle();
            return applied;
        }));
    }
};

}  // namespace

TEST(ModifierMacroMonitorX11Test, BoundChordsAreSwallowedAndRunOnceOthersReachTheWindow) {
    FocusedWindow window;
    MonitorOnDisplay fixture;
    XTestKeyboard keyboard;
    keyboard.chord({XKey::leftSuper, XKey::leftShift, XKey::k});
    keyboard.tap(XKey::j);
    keyboard.chord({XKey::leftControl, XKey::c});
    keyboard.press(XKey::rightControl);
    // The monitor must have seen the held Globe key before its claims can be waited for.
    EXPECT_TRUE(eventually([&] {
        fixture.executor.runUntilIdle();
        return (fixture.observed.lastFlags & platform::input::KeyFlags::function) != 0;
    }));
    fixture.settle();  // the Globe press claims its chords
    keyboard.tap(XKey::c);
    keyboard.release(XKey::rightControl);
    keyboard.tap(XKey::z);
    EXPECT_EQ(window.pressesBefore(XKey::z),
              (std::vector<Press>{{XKey::leftSuper, 0}, {XKey::leftShift, Mod4Mask}, {XKey::j, 0},
                                  {XKey::leftControl, 0}, {XKey::c, ControlMask}, {XKey::rightControl, 0}}));
    fixture.settle();
    EXPECT_EQ(fixture.log, (std::vector<std::string>{"toggle", "copy"}));
}

TEST(ModifierMacroMonitorX11Test, GrabsFollowBindingChangesAndGoWhileRecording) {
    FocusedWindow window;
    MonitorOnDisplay fixture;
    XTestKeyboard keyboard;
    fixture.settings.capturing.set(true);
    fixture.settle();
    keyboard.chord({XKey::leftSuper, XKey::leftShift, XKey::k});
    fixture.settings.capturing.set(false);
    auto bindings = fixture.settings.bindings.value();
    bindings.setShortcut({38, MacroModifiers::option}, "u");
    fixture.settings.bindings.set(bindings);
    fixture.settle();
    keyboard.chord({XKey::leftSuper, XKey::leftShift, XKey::k});
    keyboard.chord({XKey::leftAlt, XKey::j});
    keyboard.tap(XKey::z);
    EXPECT_EQ(window.pressesBefore(XKey::z),
              (std::vector<Press>{{XKey::leftSuper, 0}, {XKey::leftShift, Mod4Mask}, {XKey::k, ShiftMask | Mod4Mask},
                                  {XKey::leftSuper, 0}, {XKey::leftShift, Mod4Mask}, {XKey::k, ShiftMask | Mod4Mask},
                                  {XKey::leftAlt, 0}}));
    fixture.settle();
    EXPECT_EQ(fixture.log, (std::vector<std::string>{"toggle"}));
}
