#pragma once

#include "app/TriggerGestures.hpp"
#include "app/TriggerKeySettings.hpp"
#include "platform/input/KeyEvent.hpp"
#include "platform/input/KeyboardTap.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Subscription.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <cstdint>
#include <set>
#include <vector>

namespace quenly {

// Whether the tap has shown that it delivers the Globe key; while it has, the fallback path
// leaves the Globe key and the key downs of a Globe press to the tap.
struct OrderedEventTapReadiness {
    bool shouldSuppressFallback = false;
};

// The system-wide keyboard watcher: turns the trigger modifier into dictation gestures, runs
// the keyboard macros and hands Escape to its owner. One key stream stands in for both paths
// of the design: each event meets the tap's decisions first (only while the input layer is
// trusted), and an event the tap passes reaches the fallback path. What the tap swallows is
// swallowed on the X server by the grabs this monitor claims. Main thread only.
class ModifierMacroMonitor : public TriggerCallbacks {
public:
    ModifierMacroMonitor(TriggerKeySettings& settings, platform::input::KeyboardTap& tap,
                         platform::runtime::MainExecutor& executor, const platform::runtime::Clock& clock);
    // The settings and the tap must outlive the monitor. Stops first: the key stream's thread is joined before
    // the monitor goes.
    ~ModifierMacroMonitor();
    ModifierMacroMonitor(const ModifierMacroMonitor&) = delete;
    ModifierMacroMonitor& operator=(const ModifierMacroMonitor&) = delete;

    void start();
    void stop();
    // Rebuilds a lost or missing tap when started and trusted.
    void refreshEventTap();
    void discardActiveGesture(bool notifyHeldCancellation);

    bool isStarted() const { return isStarted_; }

    OrderedEventTapReadiness orderedTapReadiness;

private:
    void discard(bool notifyHeldCancellation);
    void receive(const platform::input::KeyEvent& event);
    void connectStream();
    bool isTapActive() const;
    // The tap's decision order; true passes the event on.
    bool interceptInput(const platform::input::KeyEvent& event);
    bool handleTapKeyDown(std::uint16_t keyCode, std::uint64_t flags, bool isRepeat);
    bool handleFunctionChordKeyDown(std::uint16_t keyCode, bool isRepeat, MacroModifiers otherModifiers);
    bool handleOrdinaryShortcutKeyDown(const MacroShortcut& shortcut, bool isRepeat, std::uint64_t deviceFlags);
    void claimHeldDictationModifier(std::uint64_t deviceFlags);
    // The fallback path.
    void process(const platform::input::KeyEvent& event);
    void processKeyDown(const platform::input::KeyEvent& event);
    void syncGrabs();
    void syncGrabs(const MacroBindings& bindings, bool capturing);

    TriggerKeySettings& settings_;
    platform::input::KeyboardTap& tap_;
    TriggerGestures gestures_;
    platform::runtime::ThreadChecker thread_;
    bool isStarted_ = false;
    bool fallbackInstalled_ = false;
    bool tapInstalled_ = false;
    std::set<std::uint16_t> heldShortcutKeyCodes_;
    std::vector<platform::input::KeyChord> sentGrabs_;
    std::vector<platform::input::KeyChord> sentClaims_;
    platform::runtime::Subscription captureObservation_;
    platform::runtime::Subscription bindingsObservation_;
};

}  // namespace quenly
