/*
 * Turns key-monitor events for the trigger modifier and the Globe key into dictation and macro
 * callbacks. beginPress records a press, a chord key may spend it, and finish judges it when its
 * key comes up. Some Globe releases are not judged at once: a task waits 0.07 seconds first, and a
 * quick re-press may cancel it. Settling tasks reach the object through a weak pointer and carry
 * the press identity, so a late or stale task does nothing.
 */
#include "app/TriggerGestures.hpp"

#include "platform/input/KeyEvent.hpp"

namespace quenly {
namespace {

namespace KeyFlags = platform::input::KeyFlags;
using platform::input::KeyEvent;
using platform::runtime::Task;

void call(const std::function<void()>& callback) {
    if (callback) callback();
}

}  // namespace

void TriggerCallbacks::perform(GlobeChordAction action) const {
    switch (action) {
        case GlobeChordAction::copyLastTranscript: return call(onCopyLast);
        case GlobeChordAction::insertLastTranscript: return call(onPasteLast);
        case GlobeChordAction::startDailyNote: return call(onStartDailyNote);
        case GlobeChordAction::toggleDictation: return call(onToggleDictation);
    }
}

TriggerGestures::TriggerGestures(const TriggerCallbacks& callbacks, TriggerKeySettings& settings,
                                 platform::runtime::MainExecutor& executor, const platform::runtime::Clock& clock)
    : callbacks_(callbacks), settings_(settings), executor_(executor), clock_(clock) {}

// Cancelling the pending settling task keeps it from calling back into a destroyed object.
TriggerGestures::~TriggerGestures() { cancelPendingRelease(); }

// Example: a stored rightControl setting reads as function, so the Globe key triggers dictation.
// Every other setting passes through unchanged.
ModifierKey TriggerGestures::dictationModifier() const {
    const ModifierKey modifier = settings_.dictationModifier();
    return modifier == ModifierKey::rightControl ? ModifierKey::function : modifier;
}

std::uint16_t TriggerGestures::keyCode(ModifierKey modifier) {
    switch (modifier) {
        case ModifierKey::function: return 63;
        case ModifierKey::rightCommand: return 54;
        case ModifierKey::rightOption: return 61;
        case ModifierKey::rightControl: return 62;
        case ModifierKey::leftCommand: return 55;
        case ModifierKey::leftOption: return 58;
        case ModifierKey::leftControl: return 59;
    }
    return 0;
}

std::uint64_t TriggerGestures::downBit(ModifierKey modifier) {
    switch (modifier) {
        case ModifierKey::function: return KeyFlags::function;
        case ModifierKey::rightCommand: return KeyFlags::rightCommand;
        case ModifierKey::rightOption: return KeyFlags::rightOption;
        case ModifierKey::rightControl: return KeyFlags::rightControl;
        case ModifierKey::leftCommand: return KeyFlags::leftCommand;
        case ModifierKey::leftOption: return KeyFlags::leftOption;
        case ModifierKey::leftControl: return KeyFlags::leftControl;
    }
    return 0;
}

void TriggerGestures::markReplacementDictation() {
    if (activePress_) activePress_->startedReplacementDictation = true;
}

void TriggerGestures::beginPress(ModifierKey modifier) {
    // A second modifier pressed while a press is under way is ignored, because only one press is
    // tracked at a time.
    if (activePress_) return;
    const ModifierKey trigger = dictationModifier();
    const DictationActivationMode mode = settings_.dictationActivationMode();
    const bool isDictationModifier = modifier == trigger;
    bool started = false;
    // Only a hold-to-talk press of the dictation modifier asks to start early. A missing callback
    // leaves started false.
    if (isDictationModifier && mode == DictationActivationMode::holdToTalk && callbacks_.onPotentialDictationStart)
        started = callbacks_.onPotentialDictationStart();
    ActivePress press;
    press.modifier = modifier;
    press.identity = nextIdentity_++;
    press.startedAt = clock_.uptime();
    press.activationMode = mode;
    press.isDictationModifier = isDictationModifier;
    press.startedHoldDictation = started;
    activePress_ = press;
}

std::optional<ModifierKey> TriggerGestures::relevantModifier(std::uint16_t code) const {
    for (const ModifierKey candidate : {dictationModifier(), ModifierKey::function})
        if (keyCode(candidate) == code) return candidate;
    return std::nullopt;
}

void TriggerGestures::processModifierChange(const KeyEvent& event) {
    if (activePress_ && event.keyCode == keyCode(activePress_->modifier)) {
        const ActivePress press = *activePress_;
        // The active key is still down here, so this is either a repeated down event or a re-press
        // during a settling release.
        if (event.flags & downBit(press.modifier)) {
            // A re-press after a chord cancels the settling release and keeps the same press
            // going.
            if (press.chordWasUsed && resumePendingFunctionRelease()) return;
            if (!pendingReleaseTask_) return;
            // An unspent press that is re-pressed while settling is finished now. The code then
            // falls through, so this down event starts a fresh press.
            completePendingFunctionRelease(press);
        } else {
            if (press.modifier != ModifierKey::function) {
                finish(press);
                activePress_.reset();
            } else {
                // A Globe release arriving from this stream is settled rather than finished at
                // once, and it is stamped with the event's time.
                handleFallbackFunctionRelease(event.timestamp);
            }
            return;
        }
    }
    const auto modifier = relevantModifier(event.keyCode);
    if (modifier && (event.flags & downBit(*modifier))) beginPress(*modifier);
}

void TriggerGestures::handleFunctionModifier(bool isDown) {
    if (isDown) {
        if (pendingReleaseTask_) {
            cancelPendingRelease();
            return;
        }
        // A down event while a settling release is pending resumes the same press instead of
        // starting a new one.
        if (!isGlobePressActive()) beginPress(ModifierKey::function);
        return;
    }
    if (!isGlobePressActive()) return;
    const ActivePress press = *activePress_;
    // Only a chord whose action inserts the last transcript sets the settling flag, so other
    // releases are judged immediately.
    if (press.chordWasUsed && press.requiresFunctionReleaseSettling) {
        scheduleFunctionRelease(press, std::nullopt);
        return;
    }
    // Drops any settling task first, so that task cannot finish the press a second time after this
    // finish.
    resumePendingFunctionRelease();
    finish(press);
    activePress_.reset();
}

void TriggerGestures::spendActivePressOnKeyDown(std::optional<GlobeChordAction> macroAction) {
    // A press is spent once, and later keys during the same press do nothing.
    if (!activePress_ || activePress_->chordWasUsed) return;
    activePress_->chordWasUsed = true;
    if (activePress_->startedHoldDictation && !activePress_->startedReplacementDictation)
        call(callbacks_.onPotentialDictationCancel);
    // The cancellation may have ended the press (a discard from the callback).
    if (!activePress_ || activePress_->modifier != ModifierKey::function || !macroAction) return;
    activePress_->requiresFunctionReleaseSettling = *macroAction == GlobeChordAction::insertLastTranscript;
    // These actions start their own dictation, so the later release must not cancel it as a failed
    // hold.
    if (*macroAction == GlobeChordAction::startDailyNote || *macroAction == GlobeChordAction::toggleDictation)
        activePress_->startedReplacementDictation = true;
    callbacks_.perform(*macroAction);
}

// Elapsed time comes from uptime. Example with a threshold of 0.24: a hold-to-talk press of 0.5 s
// commits, and one of 0.1 s cancels unless a replacement dictation began. A press-to-toggle press
// toggles whatever its length.
void TriggerGestures::finish(const ActivePress& press) {
    const double elapsed = clock_.uptime() - press.startedAt;
    const double threshold = settings_.tapMaximumDuration();
    const bool hold = press.activationMode == DictationActivationMode::holdToTalk;
    // A spent press never commits or toggles. It can only cancel a hold dictation that no macro
    // replaced.
    if (press.chordWasUsed) {
        if (hold && press.isDictationModifier && !press.startedReplacementDictation)
            call(callbacks_.onPotentialDictationCancel);
        return;
    }
    // Releases of a key that is not the dictation modifier end here with no callback.
    if (!press.isDictationModifier) return;
    if (!hold) return call(callbacks_.onToggleDictation);
    if (elapsed > threshold) return call(callbacks_.onDictationCommit);
    if (!press.startedReplacementDictation) call(callbacks_.onPotentialDictationCancel);
}

void TriggerGestures::scheduleFunctionRelease(const ActivePress& press, std::optional<double> eventTimestamp) {
    cancelPendingRelease();
    pendingReleaseEventTimestamp_ = eventTimestamp;
    pendingReleaseTask_ = platform::runtime::spawn(executor_, settleRelease(self_, press.identity));
}

Task<> TriggerGestures::settleRelease(std::weak_ptr<TriggerGestures*> owner, std::uint64_t identity) {
    co_await platform::runtime::sleepFor(functionReleaseSettling);
    // Cancellation is checked after the sleep, so a cancelled settle never finishes the press.
    if (co_await platform::runtime::isCancelled()) co_return;
    if (const auto gestures = owner.lock()) (*gestures)->settlePendingRelease(identity);
}

void TriggerGestures::settlePendingRelease(std::uint64_t identity) {
    // A task whose press has since ended or been replaced finds a different identity and leaves
    // the state alone.
    if (!activePress_ || activePress_->identity != identity) return;
    const ActivePress press = *activePress_;
    finish(press);
    activePress_.reset();
    pendingReleaseTask_.reset();
    pendingReleaseEventTimestamp_.reset();
}

void TriggerGestures::completePendingFunctionRelease(const ActivePress& press) {
    cancelPendingRelease();
    // The live press carries flags set after the copy was taken, so it is preferred while the
    // identities still match.
    const ActivePress current = activePress_ && activePress_->identity == press.identity ? *activePress_ : press;
    finish(current);
    activePress_.reset();
}

bool TriggerGestures::resumePendingFunctionRelease() {
    if (!pendingReleaseTask_) return false;
    cancelPendingRelease();
    return true;
}

void TriggerGestures::handleFallbackFunctionRelease(double eventTimestamp) {
    if (isGlobePressActive()) scheduleFunctionRelease(*activePress_, eventTimestamp);
}

bool TriggerGestures::clear(bool notifyHeldCancellation) {
    const bool notify = notifyHeldCancellation && activePress_ && activePress_->startedHoldDictation &&
                        !activePress_->chordWasUsed;
    cancelPendingRelease();
    activePress_.reset();
    return notify;
}

void TriggerGestures::cancelPendingRelease() {
    if (pendingReleaseTask_) pendingReleaseTask_->cancel();
    pendingReleaseTask_.reset();
    pendingReleaseEventTimestamp_.reset();
}

}  // namespace quenly
