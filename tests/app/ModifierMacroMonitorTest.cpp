// The key monitor and its gestures, driven by scripted key events on virtual time. Each row
// sets the settings, plays its steps and lists the callbacks expected, in order.
#include "app/ModifierMacroMonitor.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/app/FakeKeyboardTap.hpp"
#include "tests/app/FakeTriggerKeySettings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quenly;
using namespace quenly::testing;
using platform::input::KeyChord;
using platform::input::KeyEvent;
namespace KeyFlags = platform::input::KeyFlags;

namespace {

// Key codes the monitor receives in events, named by the key each row presses.
constexpr std::uint16_t globeKey = 63, escape = 53, keyC = 8, keyV = 9, keyN = 45, keyJ = 38, keyK = 40, leftArrow = 123;
constexpr std::uint16_t rightSuper = 54, leftSuper = 55, rightAlt = 61;
// Flag masks as the tap reports them. Side-specific masks carry the generic modifier bit too, so a
// right Command press also looks like Command.
constexpr std::uint64_t fn = KeyFlags::function;
constexpr std::uint64_t rightCommand = KeyFlags::command | KeyFlags::rightCommand;
constexpr std::uint64_t leftCommand = KeyFlags::command | KeyFlags::leftCommand;
constexpr std::uint64_t rightOption = KeyFlags::option | KeyFlags::rightOption;
constexpr std::uint64_t shiftCommand = KeyFlags::shift | KeyFlags::leftShift | leftCommand;
// The binding-side modifier for Globe chords, distinct from the event flag fn.
constexpr auto globe = MacroModifiers::function;

// Members are declared before monitor because the monitor is built with references to them. Being
// declared last, monitor is destroyed first, before what it refers to.
struct Harness {
    platform::runtime::ManualExecutor executor;
    FakeTriggerKeySettings settings;
    FakeKeyboardTap tap;
    std::unique_ptr<ModifierMacroMonitor> monitor;
    std::vector<std::string> log;
    // startResult is returned from onPotentialDictationStart and escapeResult from onEscape, so
    // rows can flip them before a press.
    bool startResult = true;
    bool escapeResult = false;

    Harness() { monitor = std::make_unique<ModifierMacroMonitor>(settings, tap, executor, executor.clock()); }

    void wire() {
        // The comma operator logs the call first and then returns the chosen result to the
        // monitor.
        monitor->onPotentialDictationStart = [this] { return log.push_back("start"), startResult; };
        monitor->onPotentialDictationCancel = [this] { log.push_back("cancel"); };
        monitor->onDictationCommit = [this] { log.push_back("commit"); };
        monitor->onToggleDictation = [this] { log.push_back("toggle"); };
        monitor->onPasteLast = [this] { log.push_back("paste"); };
        monitor->onCopyLast = [this] { log.push_back("copy"); };
        monitor->onStartDailyNote = [this] { log.push_back("note"); };
        monitor->onEscape = [this] { return log.push_back("escape"), escapeResult; };
    }
    // Each event is stamped with the virtual clock's uptime, then runUntilIdle runs work the
    // monitor posted. Timers due later fire only when after advances the clock.
    void send(KeyEvent::Type type, std::uint16_t keyCode, std::uint64_t flags, bool repeat, bool synthetic) {
        tap.send(KeyEvent{type, keyCode, flags, repeat, executor.clock().uptime(), synthetic});
        executor.runUntilIdle();
    }
};

using Step = std::function<void(Harness&)>;

// Modifier changes arrive as flagsChanged events that are never repeats and never synthetic.
Step flags(std::uint16_t keyCode, std::uint64_t flags) {
    return [=](Harness& h) { h.send(KeyEvent::Type::flagsChanged, keyCode, flags, false, false); };
}
// repeat marks an auto-repeated key down. synthetic marks an event the application posted itself.
Step down(std::uint16_t keyCode, std::uint64_t flags = 0, bool repeat = false, bool synthetic = false) {
    return [=](Harness& h) { h.send(KeyEvent::Type::keyDown, keyCode, flags, repeat, synthetic); };
}
Step up(std::uint16_t keyCode, std::uint64_t flags = 0, bool synthetic = false) {
    return [=](Harness& h) { h.send(KeyEvent::Type::keyUp, keyCode, flags, false, synthetic); };
}
// Globe goes down when the fn flag is set on its flagsChanged event and up when the flags clear.
Step globeDown() { return flags(globeKey, fn); }
Step globeUp() { return flags(globeKey, 0); }
Step after(double seconds) {
    return [=](Harness& h) { h.executor.advance(seconds); };
}
// Turns shortcut capturing on or off through the settings value, which the monitor observes.
Step capturing(bool on) {
    return [=](Harness& h) { h.settings.capturing.set(on); };
}
// The callbacks so far, checked in the middle of a row.
Step logSoFar(std::vector<std::string> expected) {
    return [=](Harness& h) { EXPECT_EQ(h.log, expected) << "so far"; };
}
// Compares sorted copies, so the order of claimed chords does not matter.
Step claimsAre(std::vector<KeyChord> expected) {
    return [=](Harness& h) {
        auto claimed = h.tap.claimed;
        auto wanted = expected;
        std::sort(claimed.begin(), claimed.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(claimed, wanted) << "claims";
    };
}
// Copies the current bindings, adds one and sets the whole value back, so the monitor sees a
// single change.
Step bind(std::string id, GlobeChordAction action, MacroShortcut shortcut) {
    return [=](Harness& h) {
        auto bindings = h.settings.bindings.value();
        bindings.add(action, shortcut, id);
        h.settings.bindings.set(bindings);
    };
}
Step escapeConsumes(bool consumed) {
    return [=](Harness& h) { h.escapeResult = consumed; };
}

// trusted sets whether the tap reports trust. expected is the whole callback log once the steps
// and the final settle in play have run.
struct Row {
    const char* name;
    DictationActivationMode mode;
    ModifierKey trigger;
    bool trusted;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

// Hold mode fires start on press, then commit or cancel on release. Toggle mode fires one toggle
// on release.
constexpr auto hold = DictationActivationMode::holdToTalk;
constexpr auto toggle = DictationActivationMode::pressToToggle;

// These chords are the three default Globe chords grabbed on start. shiftCommandK is how a shift
// plus command K binding appears among the claims.
const KeyChord globeC{keyC, 1}, globeV{keyV, 1}, globeN{keyN, 1};
const KeyChord shiftCommandK{keyK, 8 | 16};

// Each row runs on a fresh harness, and SCOPED_TRACE tags any failure with the row's name.
void play(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.settings.activationMode = row.mode;
        h.settings.modifier = row.trigger;
        h.tap.trusted = row.trusted;
        h.wire();
        h.monitor->start();
        for (const auto& step : row.steps) step(h);
        // The extra second flushes pending timers, such as the 70 ms settle after a Globe release,
        // so late callbacks reach the log.
        h.executor.advance(1);
        EXPECT_EQ(h.log, row.expected);
    }
}

}  // namespace

// With the default tap maximum, a 0.24 s hold cancels and a 0.25 s hold commits. The threshold is
// read at release, so raising it to 0.5 mid-press turns a 0.3 s hold into a cancel. Commit and
// cancel follow the held time even when start returned false. Activation mode is read at key down,
// so switching it mid-press keeps the toggle.
TEST(TriggerGesturesTest, ScriptedGestures) {
    // A chord during a hold cancels the dictation before its action runs, and the release cancels
    // again after a 70 ms settle; at 0.069 s nothing more has run. Globe pressed again inside the
    // settle continues the same press. A stored right Control trigger is served by Globe.
    // Untrusted rows settle every release for 70 ms, and a key down ends the settle at once.
    play({
        {"hold Globe 1 s", hold, ModifierKey::function, true,
         {globeDown(), logSoFar({"start"}), after(1), globeUp()}, {"start", "commit"}},
        {"hold released after 0.1 s", hold, ModifierKey::function, true, {globeDown(), after(0.1), globeUp()},
         {"start", "cancel"}},
        {"hold of exactly 0.24 s cancels", hold, ModifierKey::function, true, {globeDown(), after(0.24), globeUp()},
         {"start", "cancel"}},
        {"hold of 0.25 s commits", hold, ModifierKey::function, true, {globeDown(), after(0.25), globeUp()},
         {"start", "commit"}},
        {"threshold read at release", hold, ModifierKey::function, true,
         {globeDown(), [](Harness& h) { h.settings.tapMaximum = 0.5; }, after(0.3), globeUp()}, {"start", "cancel"}},
        {"commit without a started dictation", hold, ModifierKey::function, true,
         {[](Harness& h) { h.startResult = false; }, globeDown(), after(1), globeUp()}, {"start", "commit"}},
        {"quick tap without a started dictation still cancels", hold, ModifierKey::function, true,
         {[](Harness& h) { h.startResult = false; }, globeDown(), globeUp()}, {"start", "cancel"}},
        {"toggle on release however long", toggle, ModifierKey::function, true,
         {globeDown(), logSoFar({}), after(3), globeUp()}, {"toggle"}},
        {"mode read at key down", toggle, ModifierKey::function, true,
         {globeDown(), [](Harness& h) { h.settings.activationMode = hold; }, after(1), globeUp()}, {"toggle"}},
        {"Globe+N in toggle mode runs the note and toggles nothing", toggle, ModifierKey::function, true,
         {globeDown(), down(keyN, fn), up(keyN, fn), globeUp()}, {"note"}},
        {"hold with Globe+V: cancel, paste, the release settles and cancels again", hold, ModifierKey::function, true,
         {globeDown(), down(keyV, fn), up(keyV, fn), globeUp(), logSoFar({"start", "cancel", "paste"}), after(0.069),
          logSoFar({"start", "cancel", "paste"})},
         {"start", "cancel", "paste", "cancel"}},
        {"Globe again within the settling continues the same press", hold, ModifierKey::function, true,
         {globeDown(), down(keyV, fn), up(keyV, fn), globeUp(), after(0.05), globeDown(), after(0.05),
          logSoFar({"start", "cancel", "paste"}), globeUp(), after(0.07)},
         {"start", "cancel", "paste", "cancel"}},
        {"hold with a Globe chord bound to toggle: no cancel after the release", hold, ModifierKey::function, true,
         {bind("u", GlobeChordAction::toggleDictation, {keyK, globe}), globeDown(), down(keyK, fn), up(keyK, fn),
          after(1), globeUp()},
         {"start", "cancel", "toggle"}},
        {"hold with Globe+N: the daily note replaces the dictation", hold, ModifierKey::function, true,
         {globeDown(), down(keyN, fn), globeUp()}, {"start", "cancel", "note"}},
        {"two chord keys in one Globe press: only the first runs", toggle, ModifierKey::function, true,
         {globeDown(), down(keyC, fn), claimsAre({globeC, globeV, globeN}), down(keyV, fn), up(keyV, fn),
          up(keyC, fn), globeUp()},
         {"copy"}},
        {"right Command trigger begun with the left held, ended by its own key", toggle,
         ModifierKey::rightCommand, true,
         {flags(leftSuper, leftCommand), flags(rightSuper, leftCommand | rightCommand), flags(rightSuper, leftCommand),
          logSoFar({"toggle"}), flags(leftSuper, 0)},
         {"toggle"}},
        {"right Command hold ends when its key goes up while the left is held", hold, ModifierKey::rightCommand,
         true, {flags(leftSuper, leftCommand), flags(rightSuper, leftCommand | rightCommand), after(1),
                flags(rightSuper, leftCommand), after(1), flags(leftSuper, 0)},
         {"start", "commit"}},
        {"left Command alone is no right Command press", toggle, ModifierKey::rightCommand, true,
         {flags(leftSuper, leftCommand), flags(leftSuper, 0)}, {}},
        {"a Globe press during a right-hand press is ignored", toggle, ModifierKey::rightOption, true,
         {flags(rightAlt, rightOption), globeDown(), globeUp(), after(1), flags(rightAlt, 0)}, {"toggle"}},
        {"a Globe press with a right-hand trigger: no dictation, but its chords run", hold, ModifierKey::rightCommand,
         true, {globeDown(), down(keyC, fn), after(1), globeUp()}, {"copy"}},
        {"a stored right Control trigger is served by the Globe key", hold, ModifierKey::rightControl, true,
         {globeDown(), after(1), globeUp()}, {"start", "commit"}},
        {"capture turned on during a hold cancels it; nothing runs while capturing", hold, ModifierKey::function,
         true, {globeDown(), capturing(true), globeUp(), globeDown(), down(keyC, fn), down(escape), globeUp()},
         {"start", "cancel"}},
        {"capture turned off discards quietly a press that started nothing", toggle, ModifierKey::function, true,
         {globeDown(), capturing(true), capturing(false), globeUp()}, {}},
        {"fallback: a Globe release settles for 70 ms", hold, ModifierKey::function, false,
         {globeDown(), after(1), globeUp(), logSoFar({"start"}), after(0.07)}, {"start", "commit"}},
        {"fallback: a key down after the release finishes the press at once", toggle, ModifierKey::function, false,
         {globeDown(), globeUp(), after(0.01), down(keyJ), logSoFar({"toggle"})}, {"toggle"}},
        {"fallback: Globe again within the settling finishes and begins anew", toggle, ModifierKey::function, false,
         {globeDown(), globeUp(), after(0.03), globeDown(), logSoFar({"toggle"}), globeUp(), after(0.07)},
         {"toggle", "toggle"}},
        {"fallback: a spent press resumes when Globe goes down again", toggle, ModifierKey::function, false,
         {globeDown(), down(keyJ, fn), globeUp(), after(0.03), globeDown(), after(0.1), globeUp(), after(0.07)}, {}},
        {"fallback: Globe+V runs the macro without the tap", toggle, ModifierKey::function, false,
         {globeDown(), down(keyV, fn), globeUp(), after(0.07)}, {"paste"}},
    });
}

// Globe chords are claimed only while Globe is down, and each press runs at most one chord,
// ignoring repeats. Ordinary bound shortcuts stay claimed and run on the first key down only.
// Escape logs twice when not consumed, once through the tap and once through the fallback, and
// once when consumed or untrusted. A repeated Escape logs nothing.
TEST(ModifierMacroMonitorTest, ScriptedMonitor) {
    // Synthetic events pass untouched, so the application's own paste never triggers copy, while
    // the real key down after it does. Capturing grabs nothing. A lost connection cancels the hold
    // and reconnects, making two connections. stop drops grabs and logs nothing for the open hold.
    // discardActiveGesture with true cancels an unspent hold.
    play({
        {"Globe+C: swallowed, runs once, repeats run nothing; plain C types", toggle, ModifierKey::function, true,
         {claimsAre({}), globeDown(), claimsAre({globeC, globeV, globeN}), down(keyC, fn), down(keyC, fn, true),
          down(keyC, fn), up(keyC, fn), globeUp(), claimsAre({}), down(keyC), up(keyC)},
         {"copy"}},
        {"a bound ordinary shortcut runs on its first key down only", toggle, ModifierKey::function, true,
         {bind("u", GlobeChordAction::toggleDictation, {keyK, MacroModifiers::shift | MacroModifiers::command}),
          claimsAre({shiftCommandK}), down(keyK, shiftCommand), down(keyK, shiftCommand, true), up(keyK, shiftCommand)},
         {"toggle"}},
        {"an unbound key spends the Globe press", toggle, ModifierKey::function, true,
         {globeDown(), down(keyJ, fn), up(keyJ, fn), globeUp()}, {}},
        {"an unbound key during a Globe hold cancels it, and the release cancels again", hold,
         ModifierKey::function, true, {globeDown(), down(keyJ, fn), after(1), globeUp()},
         {"start", "cancel", "cancel"}},
        {"Left Arrow with the Fn flag and no Globe press is plain Left Arrow", toggle, ModifierKey::function, true,
         {bind("plain", GlobeChordAction::startDailyNote, {leftArrow, {}}),
          bind("globe", GlobeChordAction::toggleDictation, {leftArrow, globe}), down(leftArrow, fn),
          up(leftArrow, fn), globeDown(), down(leftArrow, fn), globeUp()},
         {"note", "toggle"}},
        {"a letter with the Fn flag is a Globe chord even without a Globe press, which passes", toggle,
         ModifierKey::function, true,
         {bind("u", GlobeChordAction::startDailyNote, {keyK, {}}), down(keyK, fn), up(keyK, fn)}, {}},
        {"Escape consumed is swallowed: one call", toggle, ModifierKey::function, true,
         {escapeConsumes(true), down(escape), up(escape)}, {"escape"}},
        {"Escape passed reaches the fallback too: two calls", toggle, ModifierKey::function, true,
         {down(escape), up(escape)}, {"escape", "escape"}},
        {"an auto-repeated Escape calls nothing", toggle, ModifierKey::function, true, {down(escape, 0, true)}, {}},
        {"untrusted: Escape once, through the fallback, swallowing nothing", toggle, ModifierKey::function, false,
         {escapeConsumes(true), claimsAre({}), down(escape)}, {"escape"}},
        {"the application's own paste passes the tap", toggle, ModifierKey::function, true,
         {bind("u", GlobeChordAction::copyLastTranscript, {keyV, MacroModifiers::command}),
          down(keyV, leftCommand, false, true), up(keyV, leftCommand, true), down(keyV, leftCommand)},
         {"copy"}},
        {"while recording a shortcut everything passes and nothing is claimed", hold, ModifierKey::function, true,
         {capturing(true), claimsAre({}), globeDown(), down(keyC, fn), down(escape), after(1), globeUp(),
          [](Harness& h) { EXPECT_TRUE(h.tap.grabbed.empty()); }},
         {}},
        {"a lost connection during a hold cancels it and the tap comes back", hold, ModifierKey::function, true,
         {globeDown(), [](Harness& h) { h.tap.loseConnection(); }, logSoFar({"start", "cancel"}),
          [](Harness& h) { EXPECT_EQ(h.tap.connections, 2); }, globeDown(), after(1), globeUp()},
         {"start", "cancel", "start", "commit"}},
        {"untrusted: hold and toggle work through the fallback, nothing claimed", hold, ModifierKey::function,
         false, {globeDown(), claimsAre({}), after(1), globeUp(), after(0.07)}, {"start", "commit"}},
        {"stop sends nothing and the monitor starts again", hold, ModifierKey::function, true,
         {globeDown(), [](Harness& h) { h.monitor->stop(); }, globeUp(), down(escape),
          [](Harness& h) { EXPECT_TRUE(h.tap.grabbed.empty()); }, [](Harness& h) { h.monitor->start(); }, globeDown(),
          after(1), globeUp()},
         {"start", "start", "commit"}},
        {"discard with notification cancels an unspent hold", hold, ModifierKey::function, true,
         {globeDown(), [](Harness& h) { h.monitor->discardActiveGesture(true); }, globeUp()}, {"start", "cancel"}},
        {"a shortcut with the trigger held claims the press and cancels what it started", hold,
         ModifierKey::rightCommand, true,
         {bind("u", GlobeChordAction::toggleDictation, {keyK, MacroModifiers::shift | MacroModifiers::command}),
          flags(rightSuper, rightCommand), [](Harness& h) { h.monitor->discardActiveGesture(false); },
          down(keyK, KeyFlags::shift | KeyFlags::leftShift | rightCommand), after(1), flags(rightSuper, 0)},
         {"start", "start", "cancel", "toggle"}},
    });
}

// Chords the monitor grabs are listed in tap.grabbed, and chords it swallows are listed in
// tap.claimed. Globe chords are grabbed from start but claimed only during a Globe press. Ordinary
// shortcuts such as Option+K are both grabbed and claimed.
TEST(ModifierMacroMonitorTest, GrabsFollowBindingsTrustAndTheTap) {
    Harness h;
    h.wire();
    h.monitor->refreshEventTap();
    EXPECT_EQ(h.tap.connections, 0) << "refresh does nothing before start";
    h.monitor->start();
    EXPECT_TRUE(h.monitor->isStarted());
    EXPECT_EQ(h.tap.grabbed, (std::vector<KeyChord>{globeC, globeV, globeN}));
    EXPECT_TRUE(h.tap.claimed.empty());

    auto bindings = h.settings.bindings.value();
    // Rebinding the copy action moves its grab from C to J in place, keeping V and N after it and
    // adding Option+K last.
    bindings.setShortcut({keyJ, globe}, "factory.copyLastTranscript");
    bindings.add(GlobeChordAction::toggleDictation, {keyK, MacroModifiers::option}, "u");
    h.settings.bindings.set(bindings);
    EXPECT_EQ(h.tap.grabbed, (std::vector<KeyChord>{{keyJ, 1}, globeV, globeN, {keyK, 4}}));
    EXPECT_EQ(h.tap.claimed, (std::vector<KeyChord>{{keyK, 4}}));

    // stop releases every grab and disconnects the tap.
    h.monitor->stop();
    EXPECT_TRUE(h.tap.grabbed.empty());
    EXPECT_FALSE(h.tap.isConnected());
}

// Without trust, the tap still connects as the fallback stream but grabs nothing. The untrusted
// harness is never wired, so no callbacks are set.
TEST(ModifierMacroMonitorTest, WithoutTrustOrDisplayNothingIsGrabbed) {
    Harness untrusted;
    untrusted.tap.trusted = false;
    untrusted.monitor->start();
    untrusted.monitor->refreshEventTap();
    EXPECT_TRUE(untrusted.tap.isConnected()) << "the fallback stream still runs";
    EXPECT_TRUE(untrusted.tap.grabbed.empty());

    Harness unreachable;
    unreachable.tap.reachable = false;
    unreachable.wire();
    // start reports success even when the tap cannot connect. A later refresh, once the tap is
    // reachable, connects and grabs the default chords.
    unreachable.monitor->start();
    unreachable.monitor->refreshEventTap();
    EXPECT_TRUE(unreachable.monitor->isStarted());
    EXPECT_FALSE(unreachable.tap.isConnected());
    EXPECT_TRUE(unreachable.tap.grabbed.empty());
    unreachable.tap.reachable = true;
    unreachable.monitor->refreshEventTap();
    EXPECT_EQ(unreachable.tap.grabbed, (std::vector<KeyChord>{globeC, globeV, globeN}));
}

// A Globe release after a chord leaves a settle timer pending. Destroying the monitor first makes
// that timer do nothing when the clock advances, so the log keeps only paste.
TEST(ModifierMacroMonitorTest, ASettlingReleaseOutlivedByItsMonitorDoesNothing) {
    Harness h;
    h.wire();
    h.monitor->start();
    globeDown()(h);
    down(keyV, fn)(h);
    globeUp()(h);
    h.monitor.reset();
    h.executor.advance(1);
    EXPECT_EQ(h.log, (std::vector<std::string>{"paste"}));
}
