/*
 * Watches keyboard events from a KeyboardTap to run macro shortcuts and to feed modifier presses
 * to TriggerGestures. Each event goes through receive. When the tap is installed, interceptInput
 * decides whether the event passes on, and passed events reach process, the fallback path, while
 * the fallback is installed. Key codes whose key-down was consumed as a shortcut are kept in
 * heldShortcutKeyCodes_, so their key-ups are swallowed too. After each event or state change,
 * syncGrabs recomputes the chords for the tap. While a shortcut is being recorded, interceptInput
 * passes everything and process ignores everything.
 */
#include "app/ModifierMacroMonitor.hpp"

namespace quenly {
namespace {

namespace KeyFlags = platform::input::KeyFlags;
using platform::input::KeyChord;
using platform::input::KeyEvent;

MacroModifiers modifiersOf(std::uint64_t flags) { return MacroModifiers{platform::input::chordModifiers(flags)}; }

// Keys for which the original keyboard set the Globe flag by itself.
bool isSystemFunctionKey(std::uint16_t keyCode) {
    const auto key = MacroPhysicalKey::lookup(keyCode);
    return key && (key->kind == MacroPhysicalKey::Kind::navigation || key->kind == MacroPhysicalKey::Kind::functionKey);
}

}  // namespace

ModifierMacroMonitor::ModifierMacroMonitor(TriggerKeySettings& settings, platform::input::KeyboardTap& tap,
                                           platform::runtime::MainExecutor& executor,
                                           const platform::runtime::Clock& clock)
    : settings_(settings), tap_(tap), gestures_(*this, settings, executor, clock) {
    captureObservation_ = settings_.isCapturingMacroShortcut().subscribe(
        [this](bool capturing) {
            // Starting or ending a recording drops any gesture and its held keys, with a held
            // cancellation reported.
            discard(true);
            syncGrabs(settings_.macroBindings(), capturing);
        },
        {.removeDuplicates = true});
    bindingsObservation_ = settings_.subscribeMacroBindings(
        [this](const MacroBindings& bindings) { syncGrabs(bindings, settings_.isCapturingMacroShortcut().value()); });
}

ModifierMacroMonitor::~ModifierMacroMonitor() { stop(); }

void ModifierMacroMonitor::start() {
    thread_.check();
    // stop runs first, so a repeated start begins from a disconnected tap and cleared state.
    stop();
    isStarted_ = true;
    fallbackInstalled_ = true;
    connectStream();
    refreshEventTap();
}

void ModifierMacroMonitor::stop() {
    thread_.check();
    fallbackInstalled_ = false;
    discard(false);
    tapInstalled_ = false;
    tap_.disconnect();
    orderedTapReadiness.shouldSuppressFallback = false;
    isStarted_ = false;
    // With isStarted_ false this sends empty grab and claim lists, unless empty lists were the
    // last ones sent.
    syncGrabs();
}

void ModifierMacroMonitor::refreshEventTap() {
    thread_.check();
    // An active tap is left alone. Otherwise the tap counts as installed only when it is connected
    // and trusted; an untrusted tap leaves every event to the fallback path.
    if (!isStarted_ || isTapActive()) return;
    tapInstalled_ = false;
    orderedTapReadiness.shouldSuppressFallback = false;
    // A lost connection took the fallback stream with it.
    if (!tap_.isConnected()) connectStream();
    tapInstalled_ = tap_.isConnected() && tap_.isTrusted();
    syncGrabs();
}

void ModifierMacroMonitor::discardActiveGesture(bool notifyHeldCancellation) {
    thread_.check();
    discard(notifyHeldCancellation);
    syncGrabs();
}

void ModifierMacroMonitor::discard(bool notifyHeldCancellation) {
    // clear's result alone decides whether onPotentialDictationCancel runs.
    const bool cancel = gestures_.clear(notifyHeldCancellation);
    heldShortcutKeyCodes_.clear();
    if (cancel && onPotentialDictationCancel) onPotentialDictationCancel();
}

void ModifierMacroMonitor::connectStream() {
    tap_.connect([this](const KeyEvent& event) { receive(event); });
}

bool ModifierMacroMonitor::isTapActive() const { return tapInstalled_ && tap_.isConnected(); }

void ModifierMacroMonitor::receive(const KeyEvent& event) {
    thread_.check();
    // Without an installed tap every event passes. With one, a false result from interceptInput
    // keeps the event from the fallback path too.
    const bool passed = !tapInstalled_ || interceptInput(event);
    if (passed && fallbackInstalled_) process(event);
    syncGrabs();
}

bool ModifierMacroMonitor::interceptInput(const KeyEvent& event) {
    // A lost connection clears the gesture and reruns refreshEventTap, which reconnects if the tap
    // reports itself disconnected.
    if (event.type == KeyEvent::Type::connectionLost) {
        discard(true);
        orderedTapReadiness.shouldSuppressFallback = false;
        refreshEventTap();
        return true;
    }
    if (settings_.isCapturingMacroShortcut().value()) return true;
    switch (event.type) {
        case KeyEvent::Type::flagsChanged:
            if (event.keyCode == TriggerGestures::keyCode(ModifierKey::function)) {
                // From the first Globe change the tap sees, process skips Globe modifier changes,
                // and key-downs during a Globe press, while the tap stays active.
                orderedTapReadiness.shouldSuppressFallback = true;
                gestures_.handleFunctionModifier((event.flags & KeyFlags::function) != 0);
            }
            return true;
        case KeyEvent::Type::keyUp:
            if (event.isSynthetic) return true;
            // A key-up passes unless its key-down was consumed. erase also forgets the key, so a
            // later key-up of it passes.
            return heldShortcutKeyCodes_.erase(event.keyCode) == 0;
        case KeyEvent::Type::keyDown:
            // A first Escape passes unless onEscape exists and returns true; this holds even for a
            // synthetic Escape.
            if (event.keyCode == escapeKeyCode && !event.isRepeat) return !(onEscape && onEscape());
            if (event.isSynthetic) return true;
            return !handleTapKeyDown(event.keyCode, event.flags, event.isRepeat);
        case KeyEvent::Type::connectionLost:
            break;
    }
    return true;
}

bool ModifierMacroMonitor::handleTapKeyDown(std::uint16_t keyCode, std::uint64_t flags, bool isRepeat) {
    MacroModifiers modifiers = modifiersOf(flags);
    if ((flags & KeyFlags::function) && (!isSystemFunctionKey(keyCode) || gestures_.isGlobePressActive()))
        modifiers = modifiers | MacroModifiers::function;
    if (settings_.isCapturingMacroShortcut().value()) return false;
    // A key already consumed stays consumed, so its auto-repeats are swallowed without running the
    // macro again.
    if (heldShortcutKeyCodes_.contains(keyCode)) return true;
    const bool consumed = modifiers.contains(MacroModifiers::function)
                              ? handleFunctionChordKeyDown(keyCode, isRepeat, modifiers.without(MacroModifiers::function))
                              : handleOrdinaryShortcutKeyDown({keyCode, modifiers}, isRepeat, flags);
    if (consumed) heldShortcutKeyCodes_.insert(keyCode);
    return consumed;
}

bool ModifierMacroMonitor::handleFunctionChordKeyDown(std::uint16_t keyCode, bool isRepeat,
                                                      MacroModifiers otherModifiers) {
    const MacroBinding* binding = settings_.macroBindings().binding({keyCode, otherModifiers | MacroModifiers::function});
    const bool bound = binding != nullptr;
    std::optional<GlobeChordAction> action;
    if (bound && !isRepeat) action = binding->action;
    // Without an active Globe press nothing is consumed, even a bound chord. Only the first
    // key-down of a press spends it, with the action unless that key-down is a repeat. The key is
    // consumed whenever bound.
    if (!gestures_.isGlobePressActive()) return false;
    if (!gestures_.activePress()->chordWasUsed) gestures_.spendActivePressOnKeyDown(action);
    return bound;
}

bool ModifierMacroMonitor::handleOrdinaryShortcutKeyDown(const MacroShortcut& shortcut, bool isRepeat,
                                                         std::uint64_t deviceFlags) {
    const MacroBinding* binding = settings_.macroBindings().binding(shortcut);
    if (!binding) return false;
    // A repeat of a bound shortcut is consumed but does not run the action again.
    if (isRepeat) return true;
    const GlobeChordAction action = binding->action;
    // If the dictation trigger is held with no press recorded yet, a press is begun so that the
    // following call can spend it.
    claimHeldDictationModifier(deviceFlags);
    gestures_.spendActivePressOnKeyDown(std::nullopt);
    if (action == GlobeChordAction::startDailyNote || action == GlobeChordAction::toggleDictation)
        gestures_.markReplacementDictation();
    perform(action);
    return true;
}

void ModifierMacroMonitor::claimHeldDictationModifier(std::uint64_t deviceFlags) {
    const ModifierKey trigger = gestures_.dictationModifier();
    // Skipped when a press is already active or when the trigger is the function key.
    if (gestures_.activePress() || trigger == ModifierKey::function) return;
    if (deviceFlags & TriggerGestures::downBit(trigger)) gestures_.beginPress(trigger);
}

void ModifierMacroMonitor::process(const KeyEvent& event) {
    if (settings_.isCapturingMacroShortcut().value()) return;
    if (event.type == KeyEvent::Type::keyDown) return processKeyDown(event);
    if (event.type != KeyEvent::Type::flagsChanged) return;
    if (orderedTapReadiness.shouldSuppressFallback && isTapActive() &&
        event.keyCode == TriggerGestures::keyCode(ModifierKey::function))
        return;
    gestures_.processModifierChange(event);
}

void ModifierMacroMonitor::processKeyDown(const KeyEvent& event) {
    if (event.keyCode == escapeKeyCode && !event.isRepeat) {
        if (onEscape) onEscape();
        return;
    }
    if (!gestures_.activePress()) return;
    const ActivePress press = *gestures_.activePress();
    // The trigger key's own key-down does not spend the press.
    if (event.keyCode == TriggerGestures::keyCode(press.modifier)) return;
    if (orderedTapReadiness.shouldSuppressFallback && isTapActive() && press.modifier == ModifierKey::function) return;
    // A key-down at or after a pending Globe release's timestamp completes that release instead of
    // spending the press.
    if (const auto released = gestures_.pendingFunctionReleaseEventTimestamp(); released && event.timestamp >= *released) {
        gestures_.completePendingFunctionRelease(press);
        return;
    }
    std::optional<GlobeChordAction> action;
    if (!event.isRepeat) {
        // This path always adds the function modifier, unlike the tap path, which checks the key's
        // kind.
        const MacroShortcut shortcut{event.keyCode, modifiersOf(event.flags) | MacroModifiers::function};
        if (const MacroBinding* binding = settings_.macroBindings().binding(shortcut)) action = binding->action;
    }
    gestures_.spendActivePressOnKeyDown(action);
}

void ModifierMacroMonitor::syncGrabs() {
    syncGrabs(settings_.macroBindings(), settings_.isCapturingMacroShortcut().value());
}

// Bound ordinary shortcuts are claimed while the tap runs, bound Globe chords only during a
// Globe press, and nothing while a shortcut is being recorded.
void ModifierMacroMonitor::syncGrabs(const MacroBindings& bindings, bool capturing) {
    std::vector<KeyChord> grabs;
    std::vector<KeyChord> claims;
    // Grabs and claims stay empty unless the monitor is started, the tap is installed and no
    // shortcut is being recorded.
    if (isStarted_ && tapInstalled_ && !capturing) {
        const bool globePress = gestures_.isGlobePressActive();
        for (const auto& binding : bindings.items) {
            const KeyChord chord{binding.shortcut.keyCode, binding.shortcut.modifiers.rawValue};
            grabs.push_back(chord);
            // Every binding is grabbed, but Globe chords are claimed only during a Globe press.
            // For example, bindings A and fn+B outside a press give grabs [A, fn+B] and claims
            // [A].
            if (globePress || !binding.shortcut.modifiers.contains(MacroModifiers::function)) claims.push_back(chord);
        }
    }
    // Lists equal to the last ones sent are not resent, so calling this after every event costs
    // only the comparison.
    if (grabs == sentGrabs_ && claims == sentClaims_) return;
    sentGrabs_ = grabs;
    sentClaims_ = claims;
    tap_.setGrabs(std::move(grabs), std::move(claims));
}

}  // namespace quenly
